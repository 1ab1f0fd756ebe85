/*
 * Carries out the core's requests on macOS, mostly by handing them to the hot-key, pasteboard,
 * permission and video helpers or by sending Objective-C messages directly. What has to outlast a
 * call, such as timers, redraw marks, a delayed capture, the running recording and the microphone
 * preview, is kept in the object's public fields. Times in those fields are milliseconds on the
 * clock of now_ms, which counts from construction. Requests that affect the capture flow are
 * posted as events instead of being run inside the call.
 */
#include "mac/shell/mac_platform.hpp"

#include <fmt/format.h>

#include "core/base/num.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/net/net_client.hpp"
#include "mac/platform/objc.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/hotkeys.hpp"
#include "mac/shell/ocr.hpp"
#include "mac/shell/pasteboard.hpp"
#include "mac/shell/permissions.hpp"
#include "mac/shell/rec.hpp"
#include "mac/shell/rec_border.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/support.hpp"
#include "mac/shell/windows.hpp"
#include "mac/video/av_asset.hpp"
#include "mac/video/vedit.hpp"

namespace shell {
namespace {

void log_line(std::string_view line) { shell_log::write_line(line); }

// For messages that take no argument and answer an object. A class used as the receiver has to go
// through as_id first.
id send_id(id receiver, std::string_view sel) { return objc::send<id>(receiver, objc::selector(sel)); }

}  // namespace

MacPlatform::MacPlatform() : start(std::chrono::steady_clock::now()) {}

MacPlatform::~MacPlatform() = default;

uint64_t MacPlatform::now_ms() {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A negative count cast to unsigned would become an enormous time and make every deadline look
    // passed.
    if (elapsed.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void MacPlatform::request_redraw(uint8_t slot) {
    // Only marks the slot, so several requests before the mark is consumed amount to one. Slots
    // above 3 are ignored.
    if (slot < redraw.size()) redraw[slot] = true;
}

void MacPlatform::set_timer(uint8_t index, uint32_t interval_ms) {
    if (index >= timer_interval_ms.size()) return;
    timer_interval_ms[index] = interval_ms;
    // Setting a timer also restarts its period: 500 ms set at time 2000 stores 500 and 2000,
    // whatever was left of the old period.
    timer_last_ms[index] = now_ms();
}

bool MacPlatform::set_capture_hotkey(uint8_t which, const std::optional<KeyChord>& chord) {
    return hotkeys::set_capture(which, chord);
}

bool MacPlatform::set_quick_tool_hotkey(uint64_t preset_index, const std::optional<KeyChord>& chord) {
    return hotkeys::set_quick_tool(preset_index, chord);
}

bool MacPlatform::set_main_hotkey(const std::optional<KeyChord>& chord) { return hotkeys::set_main(chord); }

bool MacPlatform::set_system_screenshot_keys(bool on) { return hotkeys::set_system_keys(on); }

void MacPlatform::set_cursor(CursorKind kind) {
    const Class cursor = objc::class_named("NSCursor");
    if (kind == 9) {
        // NSCursor counts hide and unhide calls, so they must stay balanced. The flag lets
        // repeated requests for kind 9 hide just once, and one unhide brings the pointer back.
        if (!cursor_hidden) {
            objc::send<void>(cursor, objc::selector("hide"));
            cursor_hidden = true;
        }
        return;
    }
    // Any visible kind first undoes the hiding; setting a shape alone would leave the pointer
    // invisible.
    if (cursor_hidden) {
        objc::send<void>(cursor, objc::selector("unhide"));
        cursor_hidden = false;
    }
    static constexpr std::string_view kMethods[9] = {
        "arrowCursor",
        "crosshairCursor",
        "pointingHandCursor",
        "openHandCursor",
        "IBeamCursor",
        "resizeUpDownCursor",
        "resizeLeftRightCursor",
        "_windowResizeNorthWestSouthEastCursor",
        "_windowResizeNorthEastSouthWestCursor",
    };
    // The kind is the index into the table; kinds above 9 get the arrow.
    std::string_view method = kind < 9 ? kMethods[kind] : kMethods[0];
    // The underscored selectors are not public API and may be absent. Sending a class a selector
    // it does not know raises an exception, so it is asked first and the crosshair stands in.
    if (!objc::send<BOOL>(cursor, objc::selector("respondsToSelector:"), objc::selector(method))) {
        method = "crosshairCursor";
    }
    objc::send<void>(send_id(objc::as_id(cursor), method), objc::selector("set"));
}

// The shell:: prefix is needed here: inside the member, the bare name would find the member itself
// and not the free function. The same holds for support_dir and utc_offset_minutes.
void MacPlatform::show_window(uint8_t slot, bool shown) { shell::show_window(*this, slot, shown); }

bool MacPlatform::clipboard_put_image(std::span<const uint8_t> png, const std::optional<std::string>& path) {
    const bool ok = pasteboard::write_image(png, path);
    if (!ok) log_line("clipboard: image put failed");
    return ok;
}

bool MacPlatform::clipboard_put_text(std::string_view text) {
    const bool ok = pasteboard::write_text(text);
    if (!ok) log_line("clipboard: text put failed");
    return ok;
}

std::optional<ClipboardData> MacPlatform::clipboard_read() { return pasteboard::read(); }

bool MacPlatform::clipboard_put_files(const std::vector<std::string>& paths) {
    const bool ok = pasteboard::write_files(paths);
    if (!ok) log_line("clipboard: files put failed");
    return ok;
}

void MacPlatform::drag_file_out(const std::vector<std::string>& paths) { pasteboard::drag_files_out(paths); }

std::string MacPlatform::support_dir() { return shell::support_dir(); }

void MacPlatform::reveal_in_finder(const std::string& path) {
    const objc::AutoreleasePool pool;
    const id url = objc::file_url(path);
    // The workspace call takes an array, so the one URL is passed as a span of length one.
    const id urls = objc::nsarray_from(std::span<const id>(&url, 1));
    const id workspace = send_id(objc::as_id(objc::class_named("NSWorkspace")), "sharedWorkspace");
    objc::send<void>(workspace, objc::selector("activateFileViewerSelectingURLs:"), urls);
}

std::optional<std::string> MacPlatform::choose_folder() {
    const objc::AutoreleasePool pool;
    // Brings the program to the front so that the panel does not open behind another program's
    // windows.
    objc::send<void>(objc::shared_app(), objc::selector("activateIgnoringOtherApps:"), YES);
    const id panel = send_id(objc::as_id(objc::class_named("NSOpenPanel")), "openPanel");
    if (panel == nil) return std::nullopt;
    objc::send<void>(panel, objc::selector("setCanChooseDirectories:"), YES);
    objc::send<void>(panel, objc::selector("setCanChooseFiles:"), NO);
    objc::send<void>(panel, objc::selector("setAllowsMultipleSelection:"), NO);
    objc::send<void>(panel, objc::selector("setCanCreateDirectories:"), YES);
    objc::send<void>(panel, objc::selector("setMessage:"), objc::nsstring_from_str("Choose where to save"));
    // Blocks in a modal loop until the panel is closed. 1 is the OK answer; cancelling gives none,
    // as does a missing panel or URL.
    if (objc::send<NSInteger>(panel, objc::selector("runModal")) != 1) return std::nullopt;
    const id url = send_id(panel, "URL");
    if (url == nil) return std::nullopt;
    return objc::string_from_nsstring(send_id(url, "path"));
}

void MacPlatform::begin_area_capture(CaptureKind kind, Rect area) {
    area_recording = kind != CaptureKind::Image;
    // The area comes in pixels of the frozen display and is converted to global pixels using the
    // current list of displays. With no frozen display it is posted unchanged.
    if (cached_screen) {
        const std::vector<ScreenInfo> screens = list_screens();
        area = frozen_area_to_global_px(area, *cached_screen, screens);
    }
    post_event(Event::area_capture(kind, area));
}

void MacPlatform::set_recording_paused(bool paused) {
    // Without a recording nothing changes, which keeps the paused flag and the border's dimming in
    // step with the recording.
    if (!recording) return;
    recording->set_paused(paused);
    recording_paused = paused;
    rec_border::set_dimmed(paused);
}

void MacPlatform::request_stop_recording() { post_event(Event::of_kind(EventKind::StopRecording)); }

void MacPlatform::discard_recording() {
    // Ownership leaves the member first, so the object already shows no recording while the border
    // closes and the recording is discarded.
    std::unique_ptr<Recording> taken = std::move(recording);
    if (taken) {
        rec_border::close();
        rec::discard(std::move(taken));
    }
    // Set even when there was no recording to discard.
    restore_own_windows = true;
    area_recording = false;
}

void MacPlatform::set_recording_control(uint8_t value) {
    if (recording) recording->set_control(value);
}

void MacPlatform::window_action(uint8_t slot, uint32_t action) { set_window_state(slot, action); }

std::optional<std::vector<OcrLine>> MacPlatform::recognize_text(const Image& image) {
    return mac_ocr::recognize_text(image, &log_line);
}

// Looks for the same class that recognize_text needs, so a false here means that call answers
// none.
bool MacPlatform::text_recognition_available() { return objc::class_named("VNRecognizeTextRequest") != Nil; }

int32_t MacPlatform::utc_offset_minutes() {
    const objc::AutoreleasePool pool;
    const id zone = send_id(objc::as_id(objc::class_named("NSTimeZone")), "localTimeZone");
    return shell::utc_offset_minutes(objc::send<NSInteger>(zone, objc::selector("secondsFromGMT")));
}

void MacPlatform::request_screen_recording() { request_permission(permission_kind::screen_recording); }

bool MacPlatform::has_permission(uint8_t kind) {
    if (kind == permission_kind::screen_recording) return permissions::screen_recording_granted();
    // Every kind other than screen recording is treated as the microphone, here and in
    // request_permission. Status 3 alone counts as granted.
    return permissions::microphone_status() == 3;
}

void MacPlatform::request_permission(uint8_t kind) {
    if (kind == permission_kind::screen_recording) {
        // Both happen on each request: the system is asked, and the settings pane opens as well.
        permissions::ask_screen_recording();
        open_url("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
        return;
    }
    // macOS prompts for the microphone only while the user has not decided. After that the choice
    // can be changed only in the settings, so any other status opens them.
    if (permissions::microphone_status() == 0) {
        permissions::ask_microphone();
    } else {
        open_microphone_settings();
    }
}

void MacPlatform::open_microphone_settings() {
    open_url("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
}

void MacPlatform::relaunch() {
    const objc::AutoreleasePool pool;
    const id bundle = send_id(objc::as_id(objc::class_named("NSBundle")), "mainBundle");
    const std::string bundle_path = objc::string_from_nsstring(send_id(bundle, "bundlePath"));
    bool started;
    if (bundle_path.ends_with(".app")) {
        // The shell waits a second to give this process time to quit, and -n makes open start a
        // new instance even if the old one is still running. The path is passed as $0 and not
        // pasted into the script, so spaces and quotes in it do no harm.
        started = process::spawn("/bin/sh", {"-c", "sleep 1; open -n \"$0\"", bundle_path});
    } else {
        // Outside an .app bundle there is nothing for open to launch, so the shell replaces itself
        // with the executable.
        started = process::spawn("/bin/sh", {"-c", "sleep 1; exec \"$0\"", process::executable_path().value_or("")});
    }
    // If the helper could not be started, the program keeps running.
    if (started) request_quit();
}

void MacPlatform::schedule_capture(CaptureKind kind, uint32_t delay_ms) {
    delayed_kind = static_cast<uint8_t>(kind);
    // Stored as an absolute time: a delay of 3000 at time 5000 gives 8000. A second call replaces
    // the first, as there is one kind and one deadline.
    delayed_deadline_ms = now_ms() + delay_ms;
}

std::optional<ScreenPoint> MacPlatform::mouse_position() {
    // While a frame is frozen the position is relative to that frame's display, even if the
    // pointer has moved to another one.
    const ScreenInfo screen = cached_screen ? *cached_screen : screen_under_mouse();
    const CGPoint p = mouse_location();
    return pointer_in_screen_px(p.x, p.y, screen);
}

void MacPlatform::log(std::string_view line) { shell_log::write_line(line); }

std::optional<uint32_t> MacPlatform::video_duration_ms(const std::string& path) {
    const auto ms = av_asset::duration_ms(path);
    if (!ms) return std::nullopt;
    // A duration too long for 32 bits is clamped and does not wrap.
    return num::clamp_to<uint32_t>(*ms);
}

std::optional<Image> MacPlatform::video_thumbnail(const std::string& path, uint32_t t_ms) {
    return av_asset::frame_at(path, t_ms);
}

bool MacPlatform::trim_video(const std::string& path, uint32_t start_ms, uint32_t end_ms) {
    // Events from the trim go through post_event, like the other results the core receives.
    return vedit::trim_video(path, start_ms, end_ms, [](Event e) { post_event(std::move(e)); });
}

Result<VideoInfo> MacPlatform::video_reader_open(const std::string& path) {
    // No handle comes back: vedit keeps the open reader and writer itself. Opening has to come
    // before reading or writing frames, and the writer needs its finish call last.
    auto info = vedit::open_reader(path);
    if (!info) return std::unexpected(fmt::format("video read open {} failed", path));
    return *info;
}

Result<std::optional<VideoFrame>> MacPlatform::video_reader_next() { return vedit::read_frame(); }

bool MacPlatform::video_writer_open(const std::string& path, int32_t width, int32_t height, int32_t fps) {
    // Checked before the casts, which would turn -1 into 4294967295.
    if (width <= 0 || height <= 0 || fps <= 0) return false;
    return vedit::open_writer(path, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                              static_cast<uint32_t>(fps));
}

bool MacPlatform::video_writer_frame(const Image& frame, uint32_t t_ms) { return vedit::write_frame(frame, t_ms); }

bool MacPlatform::video_writer_finish() { return vedit::finish_writer(); }

SharedNetClient MacPlatform::network() { return mac_net::make_client(); }

std::vector<std::string> MacPlatform::microphone_names() { return permissions::microphone_names(); }

void MacPlatform::set_mic_preview(bool on, const std::optional<std::string>& device) {
    // Destroys the old preview first, and its destructor stops the capture, so two captures never
    // overlap when the device changes.
    mic_preview.reset();
    if (!on) return;
    auto preview = std::make_unique<MicPreview>();
    // The cell is shared: the meter writes the level into it from the capture, and
    // mic_preview_level reads it. It is atomic because the two may run on different threads.
    preview->level = std::make_shared<std::atomic<float>>(0.0f);
    preview->capture = mic::start(device, mic::level_meter(preview->level));
    mic_preview = std::move(preview);
}

std::optional<float> MacPlatform::mic_preview_level() {
    // None means that no preview is on; a preview that has heard nothing yet answers 0.
    if (!mic_preview) return std::nullopt;
    return mic_preview->level->load();
}

}  // namespace shell
