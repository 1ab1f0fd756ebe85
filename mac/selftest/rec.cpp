// The probe window and its test page, the editor on the marker picture, the
// own-window checks of a shot and the recording driver.
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/app/app_shots.hpp"
#include "core/base/file_io.hpp"
#include "core/base/picture_limits.hpp"
#include "core/codec/gif_read.hpp"
#include "core/codec/png.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/short_names.hpp"
#include "mac/selftest/checks.hpp"
#include "mac/selftest/pixels.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/pasteboard.hpp"
#include "mac/shell/screen_grab.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"
#include "mac/video/frame_tally.hpp"
#include "mac/video/vedit.hpp"

namespace selftest {
namespace {

using objc::short_names::sel;

struct Probe {
    Image page;
    int32_t offset = 0;
};
Probe& probe() {
    thread_local Probe p;
    return p;
}

std::string_view kind_name(CaptureKind kind) { return kind == CaptureKind::Gif ? "Gif" : "Video"; }

// The first screen whose frame holds the point (left and bottom inclusive).
std::optional<shell::ScreenInfo> screen_holding(double x, double y) {
    for (const shell::ScreenInfo& s : shell::list_screens()) {
        if (x >= s.frame.x && x < s.frame.x + s.frame.w && y >= s.frame.y && y < s.frame.y + s.frame.h) return s;
    }
    return std::nullopt;
}

std::optional<shell::ScreenInfo> editor_screen() {
    const shell::Frame f = window_frame(1);
    return screen_holding(f.x + f.w / 2, f.y + f.h / 2);
}

}  // namespace

void set_probe_page(Image page, int32_t offset) {
    probe().page = std::move(page);
    probe().offset = offset;
}

int32_t& probe_offset() { return probe().offset; }

void paint_probe() {
    const auto* slots = shell::frame_slots();
    if (slots == nullptr) return;
    const uint32_t h = (*slots)[4].height;
    const Probe& p = probe();
    set_frame_slot_picture(4, p.page.crop(Rect{0, p.offset, static_cast<int32_t>(p.page.width), static_cast<int32_t>(h)}));
    objc::send<void>(shell::view_of(4), sel("setNeedsDisplay:"), YES);
    objc::send<void>(shell::window_of(4), sel("display"));
}

void scroll_probe(float dy) {
    const auto* slots = shell::frame_slots();
    if (slots == nullptr) return;
    const uint32_t h = (*slots)[4].height;
    const uint32_t step = (3 * h) / 5;
    Probe& p = probe();
    if (dy < 0) {
        const int64_t limit = p.page.height > h ? int64_t{p.page.height} - h : 0;
        p.offset = static_cast<int32_t>(std::min<int64_t>(int64_t{p.offset} + step, limit));
    } else {
        p.offset = p.offset < static_cast<int64_t>(step) ? 0 : static_cast<int32_t>(p.offset - step);
    }
    paint_probe();
}

shell::Frame open_editor_on_marker() {
    keep_picture(filled(900, 600, kMarkerColour));
    pump_for(300);
    redraw_and_wait(1);
    const shell::Frame f = window_frame(1);
    return {f.x, first_screen_height() - f.y - f.h, f.w, f.h};
}

namespace {

// How often the recorded picture changes from one frame to the next, read
// back from the file.
uint64_t picture_changes(const std::string& path, CaptureKind kind) {
    uint64_t changes = 0;
    std::optional<Image> previous;
    const auto see = [&](Image image) {
        if (previous && !(*previous == image)) ++changes;
        previous = std::move(image);
    };
    if (path.empty()) return 0;
    if (kind == CaptureKind::Gif) {
        std::optional<std::string> bytes = file_io::read_text(path, picture_limits::kMaxFileBytes);
        if (!bytes) return 0;
        auto gif = gif_read::GifReader::open(std::vector<uint8_t>(bytes->begin(), bytes->end()));
        if (!gif) return 0;
        while (std::optional<gif_read::GifFrame> frame = gif->next_frame()) see(std::move(frame->image));
    } else if (vedit::open_reader(path)) {
        while (std::optional<VideoFrame> frame = vedit::read_frame()) see(std::move(frame->image));
    }
    return changes;
}

}  // namespace

RecordedArea record_area(SelfTestReport& report, CaptureKind kind, const Rect& area, uint64_t ms) {
    using Clock = std::chrono::steady_clock;
    shell::test_hooks().last_capture.clear();
    const auto began = Clock::now();
    shell::with_app([&](App&, shell::MacPlatform& platform) { platform.begin_area_capture(kind, area); });
    pump_for(100);
    const bool hidden = !shell::is_window_visible(1);
    // The recording's own clock decides when it is long enough, not the wall
    // clock, and the recording is told up front where to end: a busy machine
    // that lets the capture start late or the stop below be seen late does
    // not lengthen the movie.
    // The recording must hold three different pictures of the probe's page
    // that follow the page. A grab-based recording stamps each frame with the
    // recording time its grab began, so a frame stamped after a paint shows
    // that page or a later one: the page moves on every 40 ms, and each new
    // frame seen is matched to the last page painted before its time, so
    // every slow frame a busy machine lets it take shows a page of its own.
    // The stream hands the encoder its newest frame whenever that gets round
    // to it, so there each page is held until two more frames are written,
    // the second taken after the paint; the pages painted after a frame was
    // taken that are in the recording are counted.
    std::shared_ptr<const FrameTally> tally;
    // A recording that cannot end by itself keeps running until the stop, so
    // it is recorded until its pages are in too.
    bool told_end = false, ends_itself = false, grabbed = false;
    uint64_t elapsed = 0;
    const auto look = [&] {
        shell::with_state([&](shell::MacPlatform& p) {
            if (!p.recording) return;
            if (!told_end) {
                ends_itself = p.recording->end_at(ms);
                grabbed = !p.recording->dropped_frames();
                told_end = true;
            }
            if (!tally) tally = p.recording->frame_tally();
            elapsed = p.recording->elapsed_ms();
        });
    };
    const auto frames = [&]() -> uint64_t {
        look();
        return tally ? tally->frames.load() : 0;
    };
    const auto ended = [&] {
        look();
        return told_end && elapsed >= ms;
    };
    const auto deadline = began + std::chrono::seconds(60);
    bool reached = false;
    uint32_t pages_taken = 0;
    // Grab-based: the recording time each page's paint was done by, and the
    // pages (-1 the one shown before the first paint) that frames showed.
    std::vector<int64_t> painted_at;
    std::set<int64_t> shown;
    uint64_t frames_seen = 0;
    const auto note_frames = [&] {
        const uint64_t n = frames();
        if (!tally || n == frames_seen) return;
        frames_seen = n;
        const int64_t t = tally->last_ms.load();
        int64_t page = -1;
        while (page + 1 < static_cast<int64_t>(painted_at.size()) && painted_at[static_cast<size_t>(page + 1)] < t) ++page;
        shown.insert(page);
        pages_taken = static_cast<uint32_t>(shown.size() - 1);
    };
    while (Clock::now() < deadline) {
        if (ended() && (ends_itself || pages_taken >= 2)) {
            reached = true;  // its length, on its own clock
            break;
        }
        probe().offset = (probe().offset + 9) % 200;
        paint_probe();
        const uint64_t seen = frames();
        if (grabbed) {
            painted_at.push_back(static_cast<int64_t>(elapsed));
            for (int turn = 0; turn < 2; ++turn) {
                pump_for(20);
                note_frames();
            }
            continue;
        }
        while (frames() < seen + 2 && !(ends_itself && ended()) && Clock::now() < deadline) pump_for(20);
        if (seen > 0 && frames() >= seen + 2) ++pages_taken;
    }
    shell::with_app([&](App&, shell::MacPlatform& platform) {
        if (!platform.recording) return;
        if (const auto dropped = platform.recording->dropped_frames()) {
            info(report, fmt::format("capture path {}: sck, {} dropped frames", kind_name(kind), *dropped));
        } else if (kind == CaptureKind::Video) {
            info(report, "capture path Video: window grab fallback, sck permission missing");
        } else {
            info(report, fmt::format("capture path {}: window grab", kind_name(kind)));
        }
    });
    shell::post_event(Event::of_kind(EventKind::StopRecording));
    const auto stop_deadline = Clock::now() + std::chrono::seconds(30);
    while (last_capture_text().empty() && Clock::now() < stop_deadline) pump_for(20);
    pump_for(100);
    const auto ran_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
    record(report, fmt::format("{}: own windows hidden while recording", kind_name(kind)), hidden, "");
    // The frames followed the page: two pages were seen taken, or, where a
    // busy machine let the driver miss frames, the file holds three
    // different pictures. (A page of one colour only shows as pages taken.)
    const uint64_t changes = picture_changes(last_capture_text(), kind);
    record(report, fmt::format("{}: frames recorded", kind_name(kind)), reached && (pages_taken >= 2 || changes >= 2),
           tally ? fmt::format("{} frames spanning {} ms, {} pages, the picture changes {} times, recorded {} ms (want {} ms), "
                               "{} dropped, {} ms on the clock",
                               tally->frames.load(), tally->last_ms.load() - tally->first_ms.load(), pages_taken, changes,
                               elapsed, ms, tally->dropped.load(), ran_ms)
                 : std::string("no recording started"));
    record(report, fmt::format("{}: editor back after stop", kind_name(kind)), shell::is_window_visible(1), "");
    return {last_capture_text(), ran_ms};
}

void own_windows_in_shot(SelfTestReport& report, SyntheticInputPath path, size_t display, std::string_view suffix) {
    warp_pointer_to_screen(display);
    const shell::Frame e = open_editor_on_marker();
    const std::optional<shell::ScreenInfo> d = editor_screen();
    if (!d) {
        record(report, fmt::format("own windows not in shot{}", suffix), false, "editor is on no display");
        return;
    }
    const Result<Image> plain_grab = screen_grab::grab_display(d->display_id);
    const uint64_t plain = plain_grab ? count_marker(*plain_grab) : 0;
    info(report, fmt::format("own windows{}: display {} marker pixels in a plain grab with the editor up {}", suffix,
                             d->display_id, plain));
    const Result<bool> frozen = screen_grab::freeze(static_cast<uint8_t>(CaptureKind::Image));
    if (!frozen) {
        record(report, fmt::format("own windows hidden{}", suffix), false, frozen.error());
        return;
    }
    pump_for(200);
    const double top = first_screen_height() - d->frame.y - d->frame.h;
    const double sx = e.x - d->frame.x + 40;
    const double sy = e.y - top + 60;
    const double ex = e.x - d->frame.x + e.w - 40;
    const double ey = e.y - top + e.h - 40;
    post_pointer(path, 0, kPress, sx, sy);
    pump_for(60);
    for (int k = 1; k <= 5; ++k) {
        post_pointer(path, 0, kDrag, sx + k / 6.0 * (ex - sx), sy + k / 6.0 * (ey - sy));
        pump_for(30);
    }
    post_pointer(path, 0, kDrag, ex, ey);
    pump_for(30);
    post_pointer(path, 0, kRelease, ex, ey);
    pump_for(150);
    post_key(path, 0, 36, "\r");
    pump_for(400);

    std::optional<Image> shot;
    if (const auto bytes = pasteboard::read_image()) {
        if (auto picture = png::decode(*bytes)) shot = std::move(*picture);
    }
    std::optional<uint64_t> shot_markers;
    std::optional<uint32_t> shot_width;
    if (shot) {
        shot_markers = count_marker(*shot);
        shot_width = shot->width;
        std::string name = fmt::format("own_shot{}.png", suffix);
        for (char& c : name)
            if (c == ' ') c = '_';
        save_png(report, name, *shot);
    }
    const double want_d = (e.w - 80) * d->scale;
    const uint32_t want = std::isnan(want_d) || want_d <= 0 ? 0u
                          : want_d >= 4294967295.0        ? 4294967295u
                                                          : static_cast<uint32_t>(want_d);
    const bool ok = shot && std::abs(int64_t{*shot_width} - want) < 3 && *shot_markers == 0 && plain > 1000;
    auto opt = [](const auto& v) { return v ? fmt::format("Some({})", *v) : std::string("None"); };
    record(report, fmt::format("own windows not in shot{}", suffix), ok,
           fmt::format("marker pixels: plain grab {}, shot {}, shot width {} want {}", plain, opt(shot_markers),
                       opt(shot_width), want));
    const bool visible = shell::is_window_visible(1);
    const std::optional<shell::ScreenInfo> now = editor_screen();
    const bool same = now && now->display_id == d->display_id;
    record(report, fmt::format("own windows back after shot{}", suffix), visible && same,
           fmt::format("editor visible {}, on the same display {}", visible, same));
}

}  // namespace selftest
