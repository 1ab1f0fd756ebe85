// The largest picture any reader of outside data builds: PNG, GIF, JPEG and
// the pasteboard's TIFF and PNG all refuse a declared size past these before
// they take memory for it, so a picture one of them takes is never refused by
// the next one it is handed to. 268,435,456 pixels are 1 GiB of 0xAARRGGBB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace picture_limits {

inline constexpr uint32_t kMaxSide = 32768;
inline constexpr uint64_t kMaxPixels = 268435456;
// The largest picture file read whole (PNG or JPEG): more than the largest
// picture takes uncompressed.
inline constexpr size_t kMaxFileBytes = size_t{1} << 30;

inline constexpr bool fits(uint64_t width, uint64_t height) {
    return width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

}  // namespace picture_limits
