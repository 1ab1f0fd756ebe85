// What the real recording paths produce: a video that opens in the video
// editor with the right length and without the own windows, a GIF with
// frames, a scrolling capture of the whole page, an area on the second
// display at that display's pixel size, and a trim in place.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "mac/bridge/bridge.hpp"
#include "mac/bridge/short_names.hpp"
#include "mac/platform/appkit.hpp"
#include "mac/selftest/checks.hpp"
#include "mac/selftest/pixels.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"
#include "mac/video/av_asset.hpp"
#include "mac/video/vedit.hpp"

namespace selftest {
namespace {

using objc::short_names::sel;

// Hands the close request for window 1 straight to the app's handler instead of posting it, so it
// has been handled before the pumping starts; wait_ms then lets the closing settle.
void close_video_editor(uint32_t wait_ms) {
    shell::with_app([](App& app, shell::MacPlatform& platform) { app.handle_event(platform, 1, Event::close_request(1)); });
    pump_for(wait_ms);
}

// The probe's size in pixels, from its frame buffer's view.
std::pair<uint32_t, uint32_t> probe_size() {
    // Read anew on each call, so after a window is moved or resized the run loop must be pumped
    // first or the old size comes back.
    const shell::ViewSize v = shell::view_size_px(4);
    return {v.width, v.height};
}

// paint_probe takes its crop height from slot 4, so the slot first gets a blank picture of the
// view's present size. Call this after a resize; setting only the page would keep cutting it at
// the old height.
void reset_probe(Image page) {
    const auto [w, h] = probe_size();
    set_frame_slot_picture(4, Image::create(w, h));
    set_probe_page(std::move(page), 0);
    paint_probe();
}

// Turns a window frame in points, measured from the bottom left, into a pixel rectangle measured
// from the top left, using the first screen's height and scale. With scale 2, screen height 900,
// frame (100, 200, 400, 300) and inset 40, it gives x 280, y 2 * (900 - 200 - 300 + 40) = 880,
// width 640, height 440.
Rect area_inside(const shell::Frame& f, double inset) {
    const double s = first_screen_scale();
    const double h = first_screen_height();
    return {saturate_i32(s * (f.x + inset)), saturate_i32(s * (h - f.y - f.h + inset)), saturate_i32(s * (f.w - 2 * inset)),
            saturate_i32(s * (f.h - 2 * inset))};
}

void check_first_video(SelfTestReport& report, const RecordedArea& recorded) {
    const std::string& path = recorded.path;
    std::optional<std::string> editor_has;
    shell::with_app([&](App& app, shell::MacPlatform&) {
        if (app.video) editor_has = app.video->path;
    });
    // An app without a video leaves editor_has unset, which is unequal even to an empty path, so a
    // recording that produced nothing cannot pass here.
    record(report, "recording stop opens the video editor", editor_has == path && shell::is_window_visible(1),
           fmt::format("editor has {}, recording {}", editor_has ? fmt::format("Some({:?})", *editor_has) : "None", path));

    // Every frame of the movie: none shows the own windows, and the picture
    // moves with the probe's page.
    uint64_t frames = 0, changes = 0, marked = 0, most_marker = 0;
    std::optional<VideoFrame> previous;
    if (!path.empty() && vedit::open_reader(path)) {
        while (std::optional<VideoFrame> frame = vedit::read_frame()) {
            ++frames;
            const uint64_t n = count_marker(frame->image);
            // Counts frames with marker pixels, not the pixels themselves; the worst single frame
            // is kept apart for the report.
            marked += n != 0 ? 1 : 0;
            most_marker = std::max(most_marker, n);
            if (previous) {
                changes += previous->image == frame->image ? 0 : 1;
            }
            previous = std::move(frame);
        }
    }

    std::error_code ec;
    const uint64_t bytes = path.empty() ? 0 : std::filesystem::file_size(path, ec);
    const uint64_t ms = av_asset::duration_ms(path).value_or(0);
    // The recording was asked to last 2000 ms, and half a second either way is accepted. When
    // file_size fails it returns a huge non-zero number, so ec has to be tested as well as bytes.
    record(report, "mp4 duration", ms >= 1500 && ms <= 2500 && bytes != 0 && !ec,
           fmt::format("{} ms, {} bytes, {}", ms, ec ? 0 : bytes, path));

    // These pictures are for looking at only; a time with no frame is skipped and does not fail a
    // check.
    for (const auto& [i, t] : {std::pair{0, 300u}, std::pair{1, 1000u}, std::pair{2, 1700u}}) {
        if (std::optional<Image> f = frame_at(path, t)) save_png(report, fmt::format("rec_mp4_frame{}.png", i), *f);
    }
    // The editor shows the marker colour and the probe's test page lies beneath it, so a marker
    // pixel means the editor got into the movie. The two changes rule out a movie frozen on one
    // picture.
    record(report, "mp4 frames free of own windows", frames >= 3 && marked == 0 && changes >= 2,
           fmt::format("{} frames, {} with marker pixels (at most {}), the picture changes {} times", frames, marked,
                       most_marker, changes));
}

void check_gif(SelfTestReport& report, const Rect& area) {
    const std::string path = record_area(report, CaptureKind::Gif, area, 1200).path;
    std::vector<uint8_t> bytes;
    if (std::ifstream in(path, std::ios::binary); in) bytes.assign(std::istreambuf_iterator<char>(in), {});
    const uint32_t frames = count_gif_frames(bytes);
    record(report, "gif frames", frames >= 2, fmt::format("{} frames, {}", frames, path));
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
}

void check_scroll_stitch(SelfTestReport& report) {
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    // Four points of slack, in pixels: 4 rows at scale 1, 8 at scale 2.
    const int64_t tolerance = screens.empty() ? 4 : static_cast<int64_t>(4 * screens[0].scale);
    const auto [pw, ph] = probe_size();
    set_probe_page(test_page(pw, 3 * ph), 0);
    paint_probe();
    // The probe was ordered below the editor, so the editor goes away and the probe comes to the
    // front before its area is captured.
    objc::send<void>(shell::window_of(1), sel("orderOut:"), nil);
    objc::send<void>(shell::window_of(4), sel("orderFrontRegardless"));
    pump_for(200);
    // Scroll steps of the capture move the probe's page instead. The hook must stay set while the
    // capture is pumped and is cleared afterwards, so later checks do not scroll the probe.
    shell::test_hooks().scroll = [](float dy) { scroll_probe(dy); };
    shell::test_hooks().last_capture.clear();
    const Rect area = area_inside(window_frame(4), 30);
    shell::with_app([&](App&, shell::MacPlatform& platform) { platform.begin_area_capture(CaptureKind::Scroll, area); });
    pump_for(300);
    shell::test_hooks().scroll = nullptr;
    const std::string text = last_capture_text();
    const int64_t stitched = stitched_height(text);
    // The page is three views high, so its offset ends at 2 * ph, and the area's own height comes
    // on top. With ph 600 and an area 480 high, the offsets run 360, 720, 1080, 1200 and the
    // stitched picture should be 1680 high.
    const int64_t expected = 2 * int64_t{ph} + area.h;
    record(report, "scroll stitch height", std::abs(expected - stitched) <= tolerance,
           fmt::format("stitched {}, expected height {} (page {}, area {})", text, expected, ph, area.h));
}

void check_second_display(SelfTestReport& report) {
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    if (screens.size() < 2) {
        info(report, "rec: one display, second display record row skipped");
        return;
    }
    const shell::ScreenInfo& d = screens[1];
    // AppKit measures y from the bottom, so 400 below the display's top with a height of 300
    // leaves a gap of 100 above the window.
    objc::send<void>(shell::window_of(4), sel("setFrame:display:"),
                     CGRect{{d.frame.x + 100, d.frame.y + d.frame.h - 400}, {400, 300}}, YES);
    objc::send<void>(shell::window_of(4), sel("orderFrontRegardless"));
    pump_for(200);
    const auto [pw, ph] = probe_size();
    // The 200 extra rows cover the offsets up to 199 that record_area paints, so the crop stays
    // within the page. In one colour, every offset looks the same.
    reset_probe(filled(pw, ph + 200, kMarkerColour));
    shell::with_app([](App&, shell::MacPlatform& platform) { platform.cached_screen.reset(); });
    const Rect area = area_inside(window_frame(4), 40);
    // The 400 x 300 window less 40 on each side is 320 x 220 points. This uses the second
    // display's scale, while area_inside uses the first's; clearing the lowest bit makes the size
    // even, so 275 would become 274.
    const uint32_t want_w = round_u32(d.scale * 320) & ~1u;
    const uint32_t want_h = round_u32(d.scale * 220) & ~1u;
    const std::string path = record_area(report, CaptureKind::Video, area, 2000).path;
    const std::optional<Image> frame = frame_at(path, 1000);
    uint64_t markers = 0;
    // Starts at 1 so that the nine-tenths test below fails without a frame, where 0 >= 0 would
    // hold.
    uint64_t pixels = 1;
    std::optional<std::pair<uint32_t, uint32_t>> size;
    if (frame) {
        save_png(report, "rec_second_display.png", *frame);
        markers = count_marker(*frame);
        pixels = uint64_t{frame->width} * frame->height;
        size = std::pair{frame->width, frame->height};
    }
    const bool ok = size == std::pair{want_w, want_h} && markers * 10 >= pixels * 9;
    record(report, "second display record: area size and marker", ok,
           fmt::format("frame {} want ({}, {}) (scale {}), marker pixels {} of {}, {}", optional_size(size), want_w,
                       want_h, d.scale, markers, pixels, path));
    objc::send<void>(shell::window_of(4), sel("orderOut:"), nil);
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
}

// Works on the first video, which the editor may still hold, so the editor is closed before the
// file is replaced. Cutting 500 to 1500 should leave about 1000 ms; a leftover temporary file or
// an unreadable first frame also fails the check.
void check_trim(SelfTestReport& report, const std::string& path) {
    close_video_editor(200);
    const uint64_t before = av_asset::duration_ms(path).value_or(0);
    shell::with_app([&](App&, shell::MacPlatform& platform) { platform.trim_video(path, 500, 1500); });
    pump_for(200);
    const uint64_t after = av_asset::duration_ms(path).value_or(0);
    std::error_code ec;
    const bool temp_left = std::filesystem::exists(path + ".trim.mp4", ec);
    const bool first = frame_at(path, 0).has_value();
    record(report, "trim keeps one second in place", after >= 800 && after <= 1200 && !temp_left && first,
           fmt::format("{} ms -> {} ms, temp left {}, first frame {}", before, after, temp_left, first));
}

}  // namespace

void check_recordings(SelfTestReport& report) {
    const shell::Frame e = open_editor_on_marker();
    shell::create_window(4);
    const auto [w0, h0] = probe_size();
    const id probe_window = shell::window_of(4);
    // The probe takes the editor's exact frame and sits directly below it, so the recorded area
    // shows the probe once the editor is hidden.
    objc::send<void>(probe_window, sel("setFrame:display:"), objc::send<CGRect>(shell::window_of(1), sel("frame")), YES);
    objc::send<void>(probe_window, sel("orderWindow:relativeTo:"), NSInteger{NSWindowBelow},
                     NSInteger{shell::window_number(1)});
    pump_for(200);
    const auto [w1, h1] = probe_size();
    info(report, fmt::format("rec: probe {}x{} moved to editor frame {}x{}", w0, h0, w1, h1));
    reset_probe(test_page(w1, h1 + 200));

    const double s = first_screen_scale();
    // The frame from open_editor_on_marker is already measured from the top, so y is not flipped
    // here as it is in area_inside.
    const Rect area{saturate_i32(s * (e.x + 40)), saturate_i32(s * (e.y + 40)), saturate_i32(s * (e.w - 80)),
                    saturate_i32(s * (e.h - 80))};
    const RecordedArea video = record_area(report, CaptureKind::Video, area, 2000);
    check_first_video(report, video);
    check_gif(report, area);
    check_scroll_stitch(report);
    check_second_display(report);
    // Comes last because it rewrites the first recording in place, which check_first_video needs
    // at full length.
    check_trim(report, video.path);
}

}  // namespace selftest
