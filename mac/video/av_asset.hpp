// Movie files as the platform's assets: their length, and waiting for an
// export of one.
#pragma once

#include "core/base/result.hpp"
#include "core/codec/img.hpp"
#include "mac/platform/objc.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace av_asset {

// The asset of the file at the path (autoreleased).
id open(std::string_view path);

// The length in ms, rounded; none for anything that is not a regular file
// with a positive, finite length.
std::optional<uint64_t> duration_ms(std::string_view path);

// The picture shown at t_ms (the frame at or before it), as opaque pixels;
// none for anything that is not a regular file or gives no picture.
std::optional<Image> frame_at(std::string_view path, uint32_t t_ms);

// Runs the export and polls it every 10 ms for up to 60 s; releases the
// session in every case.
Result<void> wait_export(id session, std::string_view context);

}  // namespace av_asset
