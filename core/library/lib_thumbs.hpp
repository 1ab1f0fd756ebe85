// Thumbnails of library items: a picture's own PNG or a recording's
// "N.thumb.png", reduced by box averaging and kept in least-recently-used caches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/codec/img.hpp"
#include "core/library/library.hpp"

namespace library {

// The file a thumbnail is read from: the picture itself, or a recording's "N.thumb.png".
std::string thumbnail_path(const std::string& folder, const LibraryItem& item);

// The image reduced to fit max_w x max_h (never enlarged), each output pixel the
// plain average of its box of source pixels; 0 x 0 for an empty image.
Image scale_thumbnail(const Image& image, uint32_t max_w, uint32_t max_h);

// A copy of the item's thumbnail, made once and then served from the cache
// (whatever size it was made for); an empty image when the file is missing or
// broken. None when no item has the id.
std::optional<Image> load_thumbnail(ThumbnailCache& cache, const Library& library, uint64_t id, uint32_t max_w,
                                    uint32_t max_h);

// Drops the id's entries, keeping the order of the others.
void forget_cached(ThumbnailCache& cache, uint64_t id);

}  // namespace library
