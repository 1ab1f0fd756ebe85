#include "core/codec/huffman.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace codec::deflate {

namespace {

struct Leaf {
    uint64_t weight;
    uint16_t symbol;
};

// Ascending by weight, equal weights in increasing symbol order (the order in
// which the leaves were listed): the same order as a stable sort, which fixes
// the shape of the tree and so the bytes of every file written with it.
void sort_leaves(std::vector<Leaf>& leaves) {
    if (leaves.size() <= 20) {
        for (size_t i = 1; i < leaves.size(); ++i) {
            const Leaf v = leaves[i];
            size_t j = i;
            while (j > 0 && leaves[j - 1].weight > v.weight) {
                leaves[j] = leaves[j - 1];
                --j;
            }
            leaves[j] = v;
        }
    } else {
        std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
            return a.weight != b.weight ? a.weight < b.weight : a.symbol < b.symbol;
        });
    }
}

// Huffman code lengths without a limit (depths capped at 255), by the
// two-queue method over leaves sorted by weight.
void huffman_lengths(std::vector<Leaf>& leaves, std::vector<uint8_t>& lengths) {
    sort_leaves(leaves);
    const size_t n = leaves.size();
    // Nodes 0..n-1 are the leaves, n.. the inner nodes in order of creation.
    std::vector<uint64_t> weight(2 * n - 1);
    std::vector<uint32_t> parent(2 * n - 1, 0);
    for (size_t i = 0; i < n; ++i) weight[i] = leaves[i].weight;
    size_t next_leaf = 0;
    size_t next_inner = n;
    size_t made = n;
    const auto take = [&]() -> size_t {
        if (next_leaf < n && (next_inner >= made || weight[next_leaf] <= weight[next_inner])) return next_leaf++;
        return next_inner++;
    };
    for (size_t k = 0; k + 1 < n; ++k) {
        const size_t a = take();
        const size_t b = take();
        weight[made] = weight[a] + weight[b];
        parent[a] = static_cast<uint32_t>(made);
        parent[b] = static_cast<uint32_t>(made);
        ++made;
    }
    // Parents are created after their children, so one pass from the root down
    // gives every depth.
    std::vector<uint8_t> depth(2 * n - 1, 0);
    for (size_t i = made - 1; i-- > 0;) {
        const uint8_t d = depth[parent[i]];
        depth[i] = d == 255 ? 255 : static_cast<uint8_t>(d + 1);
    }
    for (size_t i = 0; i < n; ++i) lengths[leaves[i].symbol] = depth[i];
}

}  // namespace

std::vector<uint8_t> limited_code_lengths(std::span<const uint32_t> counts, uint8_t max_len) {
    std::vector<uint64_t> work(counts.begin(), counts.end());
    std::vector<uint8_t> lengths(counts.size(), 0);
    std::vector<Leaf> leaves;
    leaves.reserve(counts.size());
    for (;;) {
        std::fill(lengths.begin(), lengths.end(), 0);
        leaves.clear();
        for (size_t s = 0; s < work.size(); ++s)
            if (work[s] != 0) leaves.push_back({work[s], static_cast<uint16_t>(s)});
        if (leaves.empty()) return lengths;
        if (leaves.size() == 1) {
            lengths[leaves[0].symbol] = 1;
            return lengths;
        }
        huffman_lengths(leaves, lengths);
        if (*std::max_element(lengths.begin(), lengths.end()) <= max_len) return lengths;
        for (uint64_t& c : work)
            if (c != 0) c = std::max<uint64_t>(c / 2, 1);
    }
}

std::vector<uint16_t> assign_canonical_codes(std::span<const uint8_t> lengths) {
    uint32_t count[16] = {};
    for (const uint8_t l : lengths) {
        if (l > 15) {
            std::fprintf(stderr, "assign_canonical_codes: code length %u above 15\n", l);
            std::abort();
        }
        ++count[l];
    }
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int l = 1; l <= 15; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<uint16_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        const uint8_t l = lengths[s];
        if (l == 0) continue;
        uint32_t c = next[l]++;
        uint32_t r = 0;
        for (int i = 0; i < l; ++i) {
            r = (r << 1) | (c & 1);
            c >>= 1;
        }
        codes[s] = static_cast<uint16_t>(r);
    }
    return codes;
}

}  // namespace codec::deflate
