// Video export through the video editor's own save job: a cut, a crop and a
// blur box on a short clip, and the time of the same on 10 s of full HD.
#include <chrono>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "core/app/app_shots.hpp"
#include "core/app/app_video.hpp"
#include "core/video/video_edit.hpp"
#include "mac/selftest/checks.hpp"
#include "mac/selftest/pixels.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/video/av_asset.hpp"
#include "mac/video/vedit.hpp"

namespace selftest {
namespace {

// A movie of text-like frames at 30 per second; the first frame's picture.
Result<Image> write_test_video(const std::string& path, uint32_t width, uint32_t height, uint32_t count) {
    // The writer is opened without a handle being returned, so the frame and finish calls below
    // act on this one movie and it has to be finished before another is opened.
    if (!vedit::open_writer(path, width, height, 30))
        return std::unexpected(fmt::format("writer did not open {}x{}", width, height));
    Image frame = Image::create(width, height);
    for (uint32_t i = 0; i < count; ++i) {
        text_frame(frame, i);
        // Whole-number time stamps in milliseconds: frames 0, 1, 2, 3 get 0, 33, 66, 100, and the
        // last of 90 frames gets 2966.
        if (!vedit::write_frame(frame, i * 1000 / 30)) return std::unexpected(fmt::format("frame {} not written", i));
    }
    if (!vedit::finish_writer()) return std::unexpected(std::string("writer did not finish"));
    // After the loop the buffer holds the last picture, so frame 0 is drawn again for the caller,
    // which hands it to the editor as the clip's first picture.
    text_frame(frame, 0);
    return frame;
}

// One set of edits. The cut is in milliseconds of the source; both rectangles are in pixels of the
// uncropped source frame, so the blur box does not move with the crop's origin.
struct Plan {
    Rect cut_crop;
    uint32_t cut_from, cut_to;
    Rect blur;
};

// Opens the clip in the video editor and applies the plan; an error text when
// it cannot.
Result<void> open_and_plan(const std::string& path, Image first, const Plan& plan) {
    // Starts as a failure and is replaced only at the end of the block, so the early return for a
    // missing video session still reports an error.
    std::optional<std::string> fault("editor not open for the clip");
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        app_shots::keep_recording(app, platform, path, std::move(first));
        if (!app.video) return;
        VideoSession& session = *app.video;
        session.push_undo();
        const bool cut = VideoEdit::cut_range(session.edit, plan.cut_from, plan.cut_to);
        VideoEdit::set_crop(session.edit, plan.cut_crop);
        // The crop is read back and must equal the requested rectangle exactly; one that was
        // adjusted on the way counts as not applied.
        const bool cropped = session.edit.crop == std::optional<Rect>(plan.cut_crop);
        // The short circuit adds the blur box only when the cut and the crop are both in place.
        const bool blurred = cut && cropped && VideoEdit::add_blur_box(session.edit, plan.blur);
        fault = blurred ? std::nullopt : std::optional<std::string>("plan not applied");
    });
    if (fault) return std::unexpected(*fault);
    return {};
}

struct Export {
    uint64_t ms = 0;
    std::string path;
};

// Saves the open video's edits at once; the time it took and the file.
Result<Export> run_export() {
    Export done;
    bool finished = false;
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto [phase, saved] = app_video::run_job_slice(app, platform);
        done.ms = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        // A single slice has to complete the job: a phase that is still set afterwards, or a save
        // that did not succeed, makes the export a failure.
        finished = !phase && saved;
        // Read after the job, because the callers open this path as the exported movie.
        if (app.video) done.path = app.video->path;
    });
    if (!finished) return std::unexpected(fmt::format("export failed after {} ms", done.ms));
    return done;
}

// Formats the sizes for an error text, such as "[(400, 240), (400, 238)]".
std::string size_list(const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
    std::string out = "[";
    for (size_t i = 0; i < sizes.size(); ++i) out += fmt::format("{}({}, {})", i ? ", " : "", sizes[i].first, sizes[i].second);
    return out + "]";
}

// Writes a 3 s clip, removes 1000 to 1500 ms, crops it to 400x240 and blurs one box, then reads
// the saved file back. Length, frame size and text sharpness are each checked, and the first
// mismatch ends the check with its own text.
Result<std::string> video_export(const std::string& path) {
    const Result<Image> first = write_test_video(path, 640, 360, 90);
    if (!first) return std::unexpected(first.error());
    const std::optional<uint64_t> source = av_asset::duration_ms(path);
    if (!source) return std::unexpected(std::string("no length for the source"));
    // 200 ms lies before the cut, so the same time shows the same picture in source and export.
    // The sharp one is taken before the export runs.
    const std::optional<Image> frame200 = frame_at(path, 200);
    if (!frame200) return std::unexpected(std::string("no source frame at 200 ms"));
    if (Result<void> planned = open_and_plan(path, *first, {{64, 40, 400, 240}, 1000, 1500, {100, 80, 160, 96}});
        !planned)
        return std::unexpected(planned.error());
    const Result<Export> done = run_export();
    if (!done) return std::unexpected(done.error());
    const std::optional<uint64_t> out = av_asset::duration_ms(done->path);
    if (!out) return std::unexpected(std::string("no length for the export"));
    const int64_t want = static_cast<int64_t>(*source) - 500;
    // Allows about two and a half frames of 33 ms either way: for a source of 3000 ms the export
    // may read from 2417 to 2583 ms.
    if (std::abs(static_cast<int64_t>(*out) - want) >= 84)
        return std::unexpected(fmt::format("export reads {} ms, want {} ms ({} minus a 500 ms cut)", *out, want, *source));
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    bool right = true;
    // The sizes of all three frames are gathered before judging, so the error text can show which
    // of them is wrong.
    for (const uint64_t t : {uint64_t{0}, *out / 2, *out - 1}) {
        const std::optional<Image> f = frame_at(done->path, static_cast<uint32_t>(t));
        if (!f) return std::unexpected(fmt::format("no export frame at {} ms", t));
        sizes.emplace_back(f->width, f->height);
        right = right && f->width == 400 && f->height == 240;
    }
    if (!right)
        return std::unexpected(
            fmt::format("export frames at start, middle, end are {}, want {}x{}", size_list(sizes), 400, 240));
    const std::optional<Image> exported = frame_at(done->path, 200);
    if (!exported) return std::unexpected(std::string("no export frame at 200 ms"));
    const double vs = region_variance(*frame200, Rect{100, 80, 160, 96});
    // The same box seen in the cropped picture: 100 - 64 = 36 across and 80 - 40 = 40 down, with
    // its size unchanged.
    const double ve = region_variance(*exported, Rect{36, 40, 160, 96});
    // A nearly flat source would have low variance even without a blur, so it has to show real
    // contrast first.
    if (vs < 1000)
        return std::unexpected(fmt::format("source text variance only {:.1f}, the check would prove nothing", vs));
    if (ve >= 0.05 * vs) return std::unexpected(fmt::format("blur box variance {:.1f} vs sharp {:.1f}, want under 5%", ve, vs));
    return fmt::format("{} ms -> {} ms, {}x{} at start/middle/end, blur variance {:.1f} vs {:.1f}, {} ms", *source, *out,
                       400, 240, ve, vs, done->ms);
}

// The time is only reported; the result depends on the export's success and on its length, 10 s
// less the cut from 3000 to 5000 ms.
Result<std::string> export_speed(SelfTestReport& report, const std::string& path) {
    const Result<Image> first = write_test_video(path, 1920, 1080, 300);
    if (!first) return std::unexpected(first.error());
    if (Result<void> planned = open_and_plan(path, *first, {{160, 90, 1600, 900}, 3000, 5000, {400, 300, 600, 300}});
        !planned)
        return std::unexpected(planned.error());
    const Result<Export> done = run_export();
    if (!done) return std::unexpected(done.error());
    const std::optional<uint64_t> out = av_asset::duration_ms(done->path);
    if (!out) return std::unexpected(std::string("no length for the export"));
    if (std::abs(static_cast<int64_t>(*out) - 8000) >= 84)
        return std::unexpected(fmt::format("export reads {} ms, want about 8000", *out));
    const std::string line = fmt::format("EXPORT_MS {} 10s 1080p", done->ms);
    // Goes to standard output at once as well as into the report, so the figure is visible even if
    // a later check stops the process.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    info(report, line);
    return fmt::format("10 s 1080p with crop, blur and a 2 s cut exported in {} ms, {} ms out", done->ms, *out);
}

}  // namespace

// Reads from the start until the time is reached and gives the picture showing then. With frames
// at 166, 200 and 233 ms, both 200 and 210 give the one at 200. A time before the first frame
// gives the first, one past the end gives the last, and none comes back only without a readable
// frame.
std::optional<Image> frame_at(const std::string& path, uint32_t t_ms) {
    if (path.empty() || !vedit::open_reader(path)) return std::nullopt;
    std::optional<Image> picture;
    while (std::optional<VideoFrame> frame = vedit::read_frame()) {
        if (frame->t_ms > t_ms && picture) break;
        picture = std::move(frame->image);
        if (frame->t_ms >= t_ms) break;
    }
    return picture;
}

void check_video_export(SelfTestReport& report) {
    const std::string path = temp_path("vedit-text.mp4");
    const Result<std::string> result = video_export(path);
    // Closed on failure too, since video_export can return with the editor still open, and before
    // the clip it shows is deleted.
    close_editor();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    record(report, "video export: cut + crop + blur", result.has_value(), result ? *result : result.error());
}

void check_export_speed(SelfTestReport& report) {
    const std::string path = temp_path("vedit-1080p.mp4");
    const Result<std::string> result = export_speed(report, path);
    // Same order as in check_video_export: leave the editor, then delete its clip; a failed
    // removal does not change the result.
    close_editor();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    record(report, "video export speed 10 s 1080p", result.has_value(), result ? *result : result.error());
}

}  // namespace selftest
