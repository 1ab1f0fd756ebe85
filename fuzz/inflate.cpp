// Differential: whatever the system zlib inflates within the bound, ours
// returns the same bytes; and ours gives the same bytes or the same failure
// text as the plain first decoder kept among the tests. The input is also compressed by our deflate and must
// come back through both inflaters.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/codec/deflate.hpp"
#include "core/codec/inflate.hpp"
#include "tests/codec/inflate_reference.hpp"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "inflate fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the bound.
    const size_t bound = (size_t{data[0]} | (size_t{data[1]} << 8)) * 4;
    const std::span<const uint8_t> stream(data + 2, size - 2);

    auto ours = codec::deflate_inflate::inflate_zlib(stream, bound);
    std::vector<uint8_t> ref(bound + 1);
    uLongf ref_len = bound;
    const int rc = uncompress(ref.data(), &ref_len, stream.data(), static_cast<uLong>(stream.size()));
    if (rc == Z_OK) {
        check(ours.has_value(), "zlib inflated a stream that we refused");
        ref.resize(ref_len);
        check(*ours == ref, "different bytes from zlib");
    }
    if (ours) check(ours->size() <= bound, "output beyond the bound");
    auto plain = inflate_reference::inflate_zlib(stream, bound);
    check(ours.has_value() == plain.has_value(), "the plain decoder disagrees on success");
    check(ours ? *ours == *plain : ours.error() == plain.error(), "the plain decoder disagrees");

    const std::vector<uint8_t> z = codec::deflate::compress_zlib(stream);
    std::vector<uint8_t> back(stream.size() + 1);
    uLongf back_len = back.size();
    check(uncompress(back.data(), &back_len, z.data(), static_cast<uLong>(z.size())) == Z_OK, "zlib refused our stream");
    check(back_len == stream.size() && std::equal(stream.begin(), stream.end(), back.begin()), "zlib read other bytes");
    auto again = codec::deflate_inflate::inflate_zlib(z, stream.size());
    check(again.has_value() && std::equal(stream.begin(), stream.end(), again->begin(), again->end()),
          "our round trip failed");
    return 0;
}
