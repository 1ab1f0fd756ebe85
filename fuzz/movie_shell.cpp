// Movies from outside through the shell's readers above the stand-in's: the
// first byte picks the video editor's frame reader, its trim, or the joining
// of a recording's segments that a start finds left over; the rest is the
// movie. Every picture the reader hands out holds as many pixels as its size, a
// trim never leaves its temporary file behind, and a join either makes the
// movie or keeps its segments, never loses them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/platform/event.hpp"
#include "fuzz/driver/scratch.hpp"
#include "mac/platform/objc.hpp"
#include "mac/video/av_asset.hpp"
#include "mac/video/seg.hpp"
#include "mac/video/vedit.hpp"

namespace {

namespace fs = std::filesystem;

// What is left in the folder besides the named files.
bool only(const fs::path& folder, std::initializer_list<std::string_view> names) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        bool known = false;
        for (std::string_view n : names) known = known || name == n;
        if (!known) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::Scratch scratch("movie-shell");
    if (size == 0) return 0;
    const objc::AutoreleasePool pool;
    const fs::path folder = scratch.path() / "run";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    const std::span<const uint8_t> movie(data + 1, size - 1);

    switch (data[0] % 3) {
        case 0: {
            fuzz::write_file(folder / "clip.mp4", movie);
            const auto info = vedit::open_reader((folder / "clip.mp4").string());
            if (!info) break;
            for (int i = 0; i < 32; ++i) {
                const auto frame = vedit::read_frame();
                if (!frame) break;
                if (frame->image.pixels.size() != size_t{frame->image.width} * frame->image.height) std::abort();
            }
            break;
        }
        case 1: {
            fuzz::write_file(folder / "clip.mp4", movie);
            const std::string path = (folder / "clip.mp4").string();
            (void)av_asset::duration_ms(path);
            (void)vedit::trim_video(path, 0, 200, [](Event) {});
            if (!only(folder, {"clip.mp4"})) std::abort();
            break;
        }
        default: {
            // Two segments, so that they are joined rather than one renamed.
            fuzz::write_file(folder / "rec.mp4.segs" / "0.mp4", movie);
            fuzz::write_file(folder / "rec.mp4.segs" / "1.mp4", movie);
            (void)seg::recover(seg::leftovers(folder.string()));
            // The movie was made, or its segments were kept for a later join
            // or set aside: never lost.
            if (!fs::exists(folder / "rec.mp4") && !fs::exists(folder / "rec.mp4.segs" / "0.mp4") &&
                !fs::exists(folder / "rec.mp4.segs.failed" / "0.mp4"))
                std::abort();
            break;
        }
    }
    return 0;
}
