/*
 * Finds, shrinks and caches the small pictures shown for library items. A load looks the id up in
 * the library first, then in the cache, and goes to disk only on a miss, where the decoded PNG is
 * scaled down before it is stored. The cache's entry order is its age order: the front is evicted
 * first, and a hit moves to the back.
 */
#include "core/library/lib_thumbs.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/file_io.hpp"
#include "core/base/picture_limits.hpp"
#include "core/base/num.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "core/raster/reduce.hpp"

namespace library {

std::string thumbnail_path(const std::string& folder, const LibraryItem& item) {
    if (item.kind == ItemKind::Image) return join_path(folder, item.name);
    return join_path(folder, fmt::format("{}.thumb.png", item.id));
}

Image scale_thumbnail(const Image& image, uint32_t max_w, uint32_t max_h) {
    if (image.width == 0 || image.height == 0) return Image::create(0, 0);
    const float fw = static_cast<float>(max_w) / static_cast<float>(image.width);
    const float fh = static_cast<float>(max_h) / static_cast<float>(image.height);
    // The smaller ratio keeps the whole picture inside the box, and the cap at 1 means small
    // pictures are never enlarged.
    float factor = std::isnan(fh) ? fw : std::min(fw, fh);
    factor = std::min(factor, 1.0f);
    // A very flat or narrow picture keeps at least one pixel a side: 4000x4 into 200x200 has
    // factor 0.05, giving 200x1 rather than 200x0.
    const uint32_t new_w = std::max(1u, num::round_to<uint32_t>(static_cast<float>(image.width) * factor));
    const uint32_t new_h = std::max(1u, num::round_to<uint32_t>(static_cast<float>(image.height) * factor));
    if (new_w == image.width && new_h == image.height) return image;

    return reduce::box_average(image, new_w, new_h);
}

std::optional<Image> load_thumbnail(ThumbnailCache& cache, const Library& library, uint64_t id, uint32_t max_w,
                                    uint32_t max_h) {
    const auto item = std::find_if(library.items.begin(), library.items.end(),
                                   [id](const LibraryItem& i) { return i.id == id; });
    if (item == library.items.end()) return std::nullopt;
    const auto cached = std::find_if(cache.entries.begin(), cache.entries.end(),
                                     [id](const ThumbEntry& e) { return e.id == id; });
    if (cached != cache.entries.end()) {
        std::rotate(cached, cached + 1, cache.entries.end());  // now the most recently used
        return cache.entries.back().image;
    }
    // Stays 0x0 when reading or decoding fails, and is cached like that, so a bad file is not read
    // again until its entry is evicted or forgotten.
    Image image = Image::create(0, 0);
    if (const auto bytes = file_io::read_text(thumbnail_path(library.folder, *item), picture_limits::kMaxFileBytes)) {
        const auto decoded = png::decode(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
        if (decoded) image = scale_thumbnail(*decoded, max_w, max_h);
    }
    // The empty check keeps a capacity of 0 from erasing in an empty list; one entry is still held
    // then.
    if (!cache.entries.empty() && cache.entries.size() >= cache.capacity) cache.entries.erase(cache.entries.begin());
    cache.entries.push_back(ThumbEntry{id, std::move(image)});
    return cache.entries.back().image;
}

void forget_cached(ThumbnailCache& cache, uint64_t id) {
    std::erase_if(cache.entries, [id](const ThumbEntry& e) { return e.id == id; });
}

}  // namespace library
