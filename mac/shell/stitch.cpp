/*
 * Builds one tall image from successive captures whose content has moved up by an unknown number
 * of rows. add_page hashes a page, takes the still bands from the first pair, searches for the
 * shift against the page before and appends the newly shown rows; finish adds the footer. State
 * carries everything between the calls, so pages must come in capture order and finish last, as it
 * moves the pixels out.
 */
#include "mac/shell/stitch.hpp"

#include <algorithm>
#include <cstring>

namespace stitch {
namespace {

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

const uint32_t* row(const Image& image, uint32_t y) { return image.pixels.data() + size_t{y} * image.width; }

// Rows count as the same when only a few pixels differ (a blinking caret, a
// scroll bar thumb).
bool rows_alike(const Image& a, const Image& b, uint32_t y) {
    // A width of 1280 allows 1280 / 32 + 1 = 41 differing pixels; the 42nd ends the scan.
    const uint32_t allowed = a.width / 32 + 1;
    const uint32_t* ra = row(a, y);
    const uint32_t* rb = row(b, y);
    uint32_t differ = 0;
    for (uint32_t x = 0; x < a.width; ++x) {
        if (ra[x] != rb[x] && ++differ > allowed) return false;
    }
    return true;
}

// The caller sets out.width beforehand, and it must equal from.width: the rows are copied as one
// block.
void append_rows(Image& out, const Image& from, uint32_t first, uint32_t count) {
    if (count == 0) return;
    const size_t start = out.pixels.size();
    out.pixels.resize(start + size_t{count} * from.width);
    std::memcpy(out.pixels.data() + start, row(from, first), size_t{count} * from.width * sizeof(uint32_t));
    out.height += count;
}

}  // namespace

std::vector<uint64_t> row_hashes(const Image& page) {
    std::vector<uint64_t> out(page.height);
    for (uint32_t y = 0; y < page.height; ++y) {
        uint64_t h = kFnvBasis;
        const uint32_t* r = row(page, y);
        // Every step is reversible, so a single changed pixel always gives another hash; the shift
        // search allows for that by accepting less than a full match.
        for (uint32_t x = 0; x < page.width; ++x) h = (h ^ r[x]) * kFnvPrime;
        out[y] = h;
    }
    return out;
}

std::vector<bool> uniform_rows(const Image& page) {
    std::vector<bool> out(page.height);
    for (uint32_t y = 0; y < page.height; ++y) {
        const uint32_t* r = row(page, y);
        out[y] = std::all_of(r, r + page.width, [first = r[0]](uint32_t p) { return p == first; });
    }
    return out;
}

bool add_page(State& state, Image image) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t{image.width} * image.height) {
        return false;
    }
    Page page;
    page.hashes = row_hashes(image);
    page.uniform = uniform_rows(image);
    page.image = std::move(image);

    if (state.previous) {
        const Page& prev = *state.previous;
        const Image& now = page.image;
        const uint32_t height = now.height;
        if (now.width != prev.image.width || height != prev.image.height) return false;

        if (!state.bands_set) {
            uint32_t top = 0;
            while (top < height && rows_alike(now, prev.image, top)) ++top;
            uint32_t bottom = 0;
            while (bottom < height - top && rows_alike(now, prev.image, height - 1 - bottom)) ++bottom;
            state.top = top;
            state.bottom = bottom;
        }
        const uint32_t top = state.top;
        const uint32_t end = height - state.bottom;  // one past the moving region
        const uint32_t moving = end > top ? end - top : 0;
        if (moving < 4) return false;

        std::optional<uint32_t> best;
        uint32_t best_equal = 0;
        // Tries content that moved up by s rows: row r of the new page should then equal row r + s
        // of the previous one.
        for (uint32_t s = 0; s < moving; ++s) {
            uint32_t compared = 0;
            uint32_t equal = 0;
            for (uint32_t r = top; r + s < end; ++r) {
                // Rows that are uniform in both pages, such as blank gaps, would hardly tell one
                // shift from another.
                if (page.uniform[r] && prev.uniform[r + s]) continue;
                ++compared;
                if (page.hashes[r] == prev.hashes[r + s]) ++equal;
            }
            // Of 20 compared rows 17 must match, of 4 all 4. On equal counts the smaller shift
            // stays, as a later one must beat it.
            const bool candidate = compared > 3 && uint64_t{equal} * 100 >= uint64_t{compared} * 85;
            if (candidate && (!best || equal > best_equal)) {
                best = s;
                best_equal = equal;
            }
        }
        if (!best || *best == 0) return false;
        const uint32_t shift = *best;

        if (!state.stitched) {
            Image start;
            start.width = prev.image.width;
            append_rows(start, prev.image, 0, end);
            state.stitched = std::move(start);
        }
        // With height 100 and bands of 10, end is 90; a shift of 30 appends rows 60 to 89, so 90
        // rows become 120, and finish makes it 130.
        append_rows(*state.stitched, now, end - shift, shift);
        state.bands_set = true;
    }
    state.previous = std::move(page);
    return true;
}

std::optional<Image> finish(State& state) {
    if (!state.previous) return std::nullopt;
    if (!state.stitched) return std::move(state.previous->image);
    const Image& last = state.previous->image;
    append_rows(*state.stitched, last, last.height - state.bottom, state.bottom);
    return std::move(*state.stitched);
}

}  // namespace stitch
