// Frame display, grabs, the clipboard, synthetic input and the capture
// overlay: the first checks of the run.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <tuple>

#include <fmt/format.h>

#include "core/app/app_shots.hpp"
#include "core/codec/png.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/short_names.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/selftest/checks.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/pasteboard.hpp"
#include "mac/shell/screen_grab.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"

// Handed to posix_spawnp below so that the child runs with the self-test's own environment.
extern char** environ;

namespace selftest {
namespace {

using objc::short_names::sel;

// The standard output of a program run to its end, or the error of its start.
std::string run_and_read(const std::vector<std::string>& args) {
    // Element 0 is the read end and element 1 the write end. A failed pipe gives its error text in
    // place of output, so the caller's report line shows it.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return fmt::format("pipe: {}", std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end. Its standard error is left alone
    // and does not mix into the result.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // posix_spawnp wants a null-terminated array of char pointers. They point into args, which
    // must hold at least the program's name and outlives the call.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its copy of the write end. While one stays open, read never reports
    // the end of the output and the loop below would wait forever.
    close(pipe_fds[1]);
    // posix_spawnp returns the error number itself instead of setting errno, so the message is
    // built from started.
    if (started != 0) {
        close(pipe_fds[0]);
        return fmt::format("{}: {}", args[0], std::strerror(started));
    }
    std::string out;
    char buffer[4096];
    // Reads until the child closes its output. A read broken off by a signal is tried again, and
    // another error ends the loop with what has arrived so far. The pipe is drained before waitpid
    // because a child that fills it would block and never exit.
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    // Reaps the child so that no zombie stays behind. The exit status is not looked at; callers
    // judge by the output alone.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return out;
}

std::string trim(std::string text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t a = text.find_first_not_of(blanks);
    // Text that is empty or all blanks has no first character to keep, and gives an empty string.
    if (a == std::string::npos) return {};
    const size_t b = text.find_last_not_of(blanks);
    return text.substr(a, b - a + 1);
}

// The pattern of the first display's pixel size, and the display's scale.
std::pair<Image, double> fake_frozen_frame() {
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    if (screens.empty()) return {Image::create(0, 0), 1.0};
    const double s = screens[0].scale;
    // Converting a double outside the range of uint32_t is undefined, so NaN, zero and negative
    // sides become 0 and huge ones the largest value. A frame 1440 points wide at scale 2 gives
    // 2880 pixels.
    auto side = [](double v) {
        if (std::isnan(v) || v <= 0) return uint32_t{0};
        return v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v);
    };
    return {test_pattern(side(screens[0].frame.w * s), side(screens[0].frame.h * s)), s};
}

// None both when the clipboard holds no picture and when its bytes do not decode as PNG, so a
// caller sees the two cases alike.
std::optional<Image> clipboard_picture() {
    const auto bytes = pasteboard::read_image();
    if (!bytes) return std::nullopt;
    auto picture = png::decode(*bytes);
    if (!picture) return std::nullopt;
    return std::move(*picture);
}

struct Counters {
    uint64_t keys, downs, ups;
};
// Copies the running totals, so that check_synthetic_input can subtract a reading taken before its
// events from one taken after them.
Counters counters() {
    const shell::TestHooks& h = shell::test_hooks();
    return {h.key_presses, h.pointer_presses, h.pointer_releases};
}

}  // namespace

std::string optional_size(const std::optional<std::pair<uint32_t, uint32_t>>& size) {
    return size ? fmt::format("Some(({}, {}))", size->first, size->second) : std::string("None");
}

// The preflight call only asks for the state of the grant; it does not raise the system's
// permission prompt.
bool screen_recording_granted() { return CGPreflightScreenCaptureAccess(); }

void keep_picture(Image picture) {
    shell::with_app([&](App& app, shell::MacPlatform& platform) { app_shots::keep_picture(app, platform, std::move(picture)); });
}

// Compares the picture meant for window 2 with what a grab of that window gives back. The 98
// percent limit leaves room for small differences. The expected picture is saved before the grab,
// so it is there to look at even when the grab fails.
void check_present(SelfTestReport& report) {
    const Image frame = frame_slot_picture(2);
    save_png(report, "present_framebuffer.png", frame);
    const Result<Image> grab = grab_slot(2);
    if (!grab) {
        record(report, "present", false, grab.error());
        return;
    }
    save_png(report, "present_readback.png", *grab);
    const double match = match_percent(frame, *grab);
    record(report, "present", match >= 98,
           fmt::format("framebuffer {}x{} readback {}x{} match {:.2f}%", frame.width, frame.height, grab->width,
                       grab->height, match));
}

// Shows window 4 with a pattern of exactly its view's pixel size and grabs it. The window stays on
// screen at the end, since check_capture_screen looks for the same pattern in the whole display.
// The pattern is returned on a failed grab too, so that check can still run.
WindowPattern check_capture_window(SelfTestReport& report) {
    shell::create_window(4);
    const id window = shell::window_of(4);
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    const double x = screens.empty() ? 40 : screens[0].visible.x + 40;
    const double y = screens.empty() ? 40 : screens[0].visible.y + 40;
    objc::send<void>(window, sel("setFrame:display:"), CGRect{{x, y}, {360, 240}}, NO);
    objc::send<void>(window, sel("orderFrontRegardless"));
    pump_for(150);

    // Read only after the window has its new frame and events have been pumped. A pattern made for
    // an earlier size would not line up with the grab pixel by pixel.
    const shell::ViewSize size = shell::view_size_px(4);
    WindowPattern shown{size.scale, test_pattern(size.width, size.height)};
    set_frame_slot_picture(4, shown.pattern);
    redraw_and_wait(4);
    save_png(report, "capture_pattern_expected.png", shown.pattern);
    const Result<Image> grab = grab_slot(4);
    if (!grab) {
        record(report, "capture window", false, grab.error());
        return shown;
    }
    save_png(report, "capture_window.png", *grab);
    const double match = match_percent(shown.pattern, *grab);
    record(report, "capture window", match >= 98,
           fmt::format("pattern {}x{} grabbed {}x{} match {:.2f}%", shown.pattern.width, shown.pattern.height,
                       grab->width, grab->height, match));
    return shown;
}

// Needs window 4 in front with the pattern from check_capture_window. It grabs the main display,
// cuts out the window's place and compares. A failed grab writes an information line, not a FAIL.
void check_capture_screen(SelfTestReport& report, const WindowPattern& shown) {
    const Result<Image> grab = screen_grab::grab_display(CGMainDisplayID());
    if (!grab) {
        info(report, fmt::format("capture screen: {}", grab.error()));
    } else {
        save_png(report, "capture_screen.png", *grab);
        const shell::Frame f = window_frame(4);
        const double h = first_screen_height();
        const double s = shown.scale;
        // Window frames count points from the bottom left, the picture counts pixels from the top
        // left, so y is flipped and then scaled. With a screen 900 points high, scale 2, and a
        // window at y 100 that is 240 high, the cut starts at 2 * (900 - 100 - 240) = 1120.
        const Rect crop{saturate_i32(s * f.x), saturate_i32(s * (h - f.y - f.h)),
                        static_cast<int32_t>(shown.pattern.width), static_cast<int32_t>(shown.pattern.height)};
        const Image cut = grab->crop(crop);
        save_png(report, "capture_screen_crop.png", cut);
        const double match = match_percent(shown.pattern, cut);
        // Without the grant the picture may lack window contents, so the match can pass or fail
        // the check only when the grant is there.
        if (screen_recording_granted()) {
            record(report, "capture screen", match >= 95,
                   fmt::format("display {}x{} crop at {} match {:.2f}%", grab->width, grab->height, crop, match));
        } else {
            info(report, fmt::format("capture screen: Screen Recording not granted, display {}x{} crop match {:.2f}% "
                                     "(macOS hides other windows without the grant)",
                                     grab->width, grab->height, match));
        }
    }
    // Runs whether or not the grab worked, so window 4 does not cover the later checks.
    objc::send<void>(shell::window_of(4), sel("orderOut:"), nil);
}

void check_pasteboard_round_trip(SelfTestReport& report) {
    const Image pattern = test_pattern(96, 64);
    const bool set = pasteboard::write_image(png::encode(pattern), std::nullopt);
    const std::optional<Image> back = clipboard_picture();
    std::optional<std::pair<uint32_t, uint32_t>> size;
    if (back) size = std::pair{back->width, back->height};
    // Pixels are compared only when the size came back unchanged; otherwise the match counts as 0.
    // PNG is lossless, hence the limit of 99.9 percent.
    const double match = back && back->width == 96 && back->height == 64 ? match_percent(pattern, *back) : 0.0;
    record(report, "pasteboard round trip", match >= 99.9 && set,
           fmt::format("set {}, read back {}, match {:.2f}%", set, optional_size(size), match));
}

// Asks another process what the clipboard holds. It writes nothing itself, so a picture must
// already be there, such as the one check_pasteboard_round_trip leaves. If osascript cannot start,
// the error text names neither format and the check fails with it.
void check_pasteboard_osascript(SelfTestReport& report) {
    const std::string text = trim(run_and_read({"osascript", "-e", "clipboard info"}));
    record(report, "pasteboard osascript", text.find("PNG") != std::string::npos || text.find("TIFF") != std::string::npos,
           fmt::format("clipboard info: {}", text));
}

// Finds out which way of posting events arrives, and returns it for the checks that take a path.
// The last path tried is returned even when it failed.
SyntheticInputPath check_synthetic_input(SelfTestReport& report) {
    show_main_window();
    pump_for(200);
    const shell::Frame f = window_frame(2);
    const double tx = f.w / 2;
    const double ty = f.h * 0.6;
    SyntheticInputPath path = SyntheticInputPath::CgEventToPid;
    Counters delta{};
    // Runs at most twice: CgEventToPid first, then NsEventPost, after which the loop ends whatever
    // the result. A path counts only if key, press and release all arrived; a delta of (1, 0, 0)
    // moves on to the second path.
    for (;;) {
        const Counters before = counters();
        post_key(path, 2, 0, "a");
        post_pointer(path, 2, kPress, tx, ty);
        pump_for(60);
        post_pointer(path, 2, kRelease, tx, ty);
        pump_for(120);
        const Counters after = counters();
        delta = {after.keys - before.keys, after.downs - before.downs, after.ups - before.ups};
        const bool reached = delta.keys != 0 && delta.downs != 0 && delta.ups != 0;
        if (reached || path != SyntheticInputPath::CgEventToPid) break;
        info(report, fmt::format("synthetic input via {} did not reach App (({}, {}, {})), trying next path",
                                 path_name(path), delta.keys, delta.downs, delta.ups));
        path = SyntheticInputPath::NsEventPost;
    }
    record(report, "synthetic input", delta.keys != 0 && delta.downs != 0 && delta.ups != 0,
           fmt::format("{}: key downs {}, pointer downs {}, pointer ups {} reached App", path_name(path), delta.keys,
                       delta.downs, delta.ups));
    return path;
}

// Plays a whole capture on a made-up frozen frame: show the overlay, drag out an area, confirm it,
// then look at the windows and the clipboard. Each stage builds on the one before, so the pumps
// between them give the App time to act.
void check_overlay(SelfTestReport& report, SyntheticInputPath path) {
    auto [frozen, scale] = fake_frozen_frame();
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        platform.show_window(1, false);
        platform.show_window(2, false);
        app_shots::begin_capture(app, platform, CaptureKind::Image, std::move(frozen), {});
    });
    pump_for(300);
    redraw_and_wait(0);
    const shell::ViewSize size = shell::view_size_px(0);
    const bool visible = shell::is_window_visible(0);
    record(report, "overlay shown", visible,
           fmt::format("overlay visible {}, size ({}, {}, {})", visible, size.width, size.height, size.scale));
    if (const Result<Image> grab = grab_slot(0)) save_png(report, "overlay.png", *grab);

    // The drag starts at (300, 200) and takes eight steps of 50 by 37.5, so the last one lands on
    // (700, 500), where the button is released. That selects 400 by 300 points.
    post_pointer(path, 0, kPress, 300, 200);
    pump_for(60);
    for (int k = 1; k <= 8; ++k) {
        post_pointer(path, 0, kDrag, 300 + 50.0 * k, 200 + 37.5 * k);
        pump_for(30);
    }
    post_pointer(path, 0, kRelease, 700, 500);
    pump_for(150);
    if (const Result<Image> grab = grab_slot(0)) save_png(report, "overlay_selected.png", *grab);
    // Return confirms the selection. The overlay should then close, the editor open and the cut
    // picture reach the clipboard.
    post_key(path, 0, 36, "\r");
    pump_for(400);
    const bool overlay_visible = shell::is_window_visible(0);
    const bool editor_visible = shell::is_window_visible(1);
    record(report, "overlay closed", !overlay_visible, fmt::format("overlay visible {}", overlay_visible));
    record(report, "editor open", editor_visible, fmt::format("editor visible {}", editor_visible));
    if (editor_visible) {
        redraw_and_wait(1);
        if (const Result<Image> grab = grab_slot(1)) save_png(report, "overlay_editor.png", *grab);
    }

    // The selection in pixels: at scale 2, 400 by 300 points become 800 by 600. Up to two pixels
    // of difference per side are accepted.
    const std::pair<uint32_t, uint32_t> want{round_u32(scale * 400), round_u32(scale * 300)};
    const std::optional<Image> clip = clipboard_picture();
    std::optional<std::pair<uint32_t, uint32_t>> got;
    if (clip) got = std::pair{clip->width, clip->height};
    // Widened to signed 64 bits, because subtracting the unsigned sizes would wrap around when the
    // picture is smaller than wanted.
    const bool size_ok = got && std::abs(int64_t{got->first} - want.first) < 3 &&
                         std::abs(int64_t{got->second} - want.second) < 3;
    bool pixels_ok = false;
    if (clip) {
        // The first frame was moved into begin_capture, so the same pattern is made anew. The cut
        // takes the clipboard picture's own size, which keeps a pixel of rounding from spoiling
        // the comparison.
        const Image again = fake_frozen_frame().first;
        const Image cut = again.crop(Rect{saturate_i32(scale * 300), saturate_i32(scale * 200),
                                          static_cast<int32_t>(clip->width), static_cast<int32_t>(clip->height)});
        pixels_ok = match_percent(cut, *clip) >= 95;
        save_png(report, "overlay_clipboard.png", *clip);
    }
    record(report, "overlay crop on clipboard", size_ok && pixels_ok,
           fmt::format("want about ({}, {}), got {} , pixels match the frozen frame {}", want.first, want.second,
                       optional_size(got), pixels_ok));
    // Asks the editor to close, so that it is not left open for the next check.
    shell::post_event(Event::close_request(1));
    pump_for(100);
}

// Opens the editor, freezes the screen for a pick and cancels it with Escape. Passing takes both
// halves: the editor is gone during the pick, and afterwards it is back with the overlay closed.
void check_back_after_cancel(SelfTestReport& report, SyntheticInputPath path) {
    (void)open_editor_on_marker();
    const Result<bool> frozen = screen_grab::freeze(static_cast<uint8_t>(CaptureKind::Image));
    if (!frozen) {
        record(report, "own windows back after cancel", false, frozen.error());
    } else {
        pump_for(200);
        const bool hidden = !shell::is_window_visible(1);
        post_key(path, 0, 53, "\x1b");
        pump_for(300);
        const bool back = shell::is_window_visible(1) && !shell::is_window_visible(0);
        record(report, "own windows back after cancel", hidden && back,
               fmt::format("editor hidden while picking {}, back after Escape {}", hidden, back));
    }
    shell::post_event(Event::close_request(1));
    pump_for(100);
}

}  // namespace selftest
