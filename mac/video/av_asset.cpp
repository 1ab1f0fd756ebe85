/*
 * Reads the length and single pictures of media files through AVFoundation, and waits for an
 * export session to end. duration_ms and frame_at each check for a regular file, then set up an
 * autorelease pool before they call open; wait_export stands apart and blocks its thread.
 */
#include "mac/video/av_asset.hpp"

#include "core/base/num.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/platform/media.hpp"
#include "mac/video/cgimage_image.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <fmt/format.h>

namespace av_asset {

using objc::selector;
using objc::send;

// The asset comes back autoreleased, so a caller needs a pool that outlives its use of it.
id open(std::string_view path) {
    return send<id>(objc::class_named("AVURLAsset"), selector("URLAssetWithURL:options:"), objc::file_url(path),
                    nil);
}

std::optional<uint64_t> duration_ms(std::string_view path) {
    struct stat info {};
    if (::stat(std::string(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const objc::AutoreleasePool pool;
    const double seconds = CMTimeGetSeconds(send<CMTime>(open(path), selector("duration")));
    // Written as a negated comparison so that NaN, which an invalid or indefinite time gives, is
    // turned away along with zero and negative lengths.
    if (!(seconds > 0) || !std::isfinite(seconds)) return std::nullopt;
    return num::round_to<uint64_t>(seconds * 1000.0);
}

std::optional<Image> frame_at(std::string_view path, uint32_t t_ms) {
    struct stat info {};
    if (::stat(std::string(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const objc::AutoreleasePool pool;
    const id generator =
        send<id>(objc::class_named("AVAssetImageGenerator"), selector("assetImageGeneratorWithAsset:"), open(path));
    if (generator == nil) return std::nullopt;
    send<void>(generator, selector("setAppliesPreferredTrackTransform:"), YES);
    // A tenth of a second either way: for t_ms 2000 a frame from 1.9 to 2.1 s will do. The
    // generator's default tolerance is unlimited and could return a frame much further off.
    const CMTime tolerance{100, 1000, kCMTimeFlags_Valid, 0};
    send<void>(generator, selector("setRequestedTimeToleranceBefore:"), tolerance);
    send<void>(generator, selector("setRequestedTimeToleranceAfter:"), tolerance);
    CMTime actual{};
    id error = nil;
    const CMTime at{static_cast<int64_t>(t_ms), 1000, kCMTimeFlags_Valid, 0};
    CGImageRef image =
        send<CGImageRef>(generator, selector("copyCGImageAtTime:actualTime:error:"), at, &actual, &error);
    if (image == nullptr) return std::nullopt;
    std::optional<Image> picture = screen_grab::cgimage_to_image(image, false);
    // A copy method hands over ownership, so the image is released here, once the conversion is
    // done with it.
    CGImageRelease(image);
    return picture;
}

// Takes over the caller's reference to session and releases it on every outcome, so the caller
// must not use it afterwards without another reference.
Result<void> wait_export(id session, std::string_view context) {
    send<void>(session, selector("exportAsynchronouslyWithCompletionHandler:"), objc::empty_completion_block());
    const auto began = std::chrono::steady_clock::now();
    NSInteger status = 0;
    while (std::chrono::steady_clock::now() - began < std::chrono::seconds(60)) {
        status = send<NSInteger>(session, selector("status"));
        // Statuses up to 2 are unknown, waiting and exporting; 3 is completed, 4 failed and 5
        // cancelled. After 60 seconds the loop ends with the last status read, which is then
        // reported as a failure.
        if (status > 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Result<void> result;
    if (status == 3) {
        result = {};
    } else if (status == 4) {
        result = objc::error_with_context(context, send<id>(session, selector("error")));
    } else {
        result = fail(fmt::format("{}: export ended with status {}", context, status));
    }
    send<void>(session, selector("release"));
    return result;
}

}  // namespace av_asset
