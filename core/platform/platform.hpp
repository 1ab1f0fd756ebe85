// Everything the core asks of the operating system goes through Platform: an
// interface of 61 operations in a fixed slot order. The macOS shell implements
// it; tests use the recording fake in tests/support.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/geom.hpp"
#include "core/base/result.hpp"
#include "core/codec/img.hpp"
#include "core/platform/event.hpp"
#include "core/platform/net_client.hpp"
#include "core/platform/ocr_word.hpp"
#include "core/prefs/hotkeys.hpp"
#include "core/prefs/rec_options.hpp"

// Pointer shapes for Platform::set_cursor (further values are the shell's).
namespace cursor_kind {
inline constexpr uint8_t arrow = 0;
inline constexpr uint8_t crosshair = 1;
inline constexpr uint8_t pointing_hand = 2;
inline constexpr uint8_t open_hand = 3;
inline constexpr uint8_t hidden = 9;
}  // namespace cursor_kind
using CursorKind = uint8_t;

// Permissions the platform asks for.
namespace permission_kind {
inline constexpr uint8_t screen_recording = 0;
inline constexpr uint8_t microphone = 1;
}  // namespace permission_kind

// What a read of the clipboard found: a picture, file paths or text.
using ClipboardData = std::variant<Image, std::vector<std::string>, std::string>;

struct VideoInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t duration_ms = 0;
    uint32_t fps = 30;
};

struct VideoFrame {
    uint32_t t_ms = 0;
    Image image;
};

struct ScreenPoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

class Platform {
public:
    virtual ~Platform() = default;

    // 1: milliseconds since the platform object was made, monotonic.
    virtual uint64_t now_ms() = 0;
    // 2: marks window 0..3 to be drawn after the current step.
    virtual void request_redraw(uint8_t slot) = 0;
    // 3: timer 0..3 ticks every interval ms (0 = off), its period restarting now.
    virtual void set_timer(uint8_t index, uint32_t interval_ms) = 0;
    // 4: recording key 0 or 1 as global hot key 2 or 3; an absent chord only unregisters.
    virtual bool set_capture_hotkey(uint8_t which, const std::optional<KeyChord>& chord) = 0;
    // 5: the hot key of preset 0..4 (global hot key 4 + index); false above 4.
    virtual bool set_quick_tool_hotkey(uint64_t preset_index, const std::optional<KeyChord>& chord) = 0;
    // 6
    virtual void set_cursor(CursorKind kind) = 0;
    // 7
    virtual void show_window(uint8_t slot, bool shown) = 0;
    // 8: PNG bytes (and the file's URL when a path is given); whether the clipboard took them.
    virtual bool clipboard_put_image(std::span<const uint8_t> png, const std::optional<std::string>& path) = 0;
    // 9: whether the clipboard took the text.
    virtual bool clipboard_put_text(std::string_view text) = 0;
    // 10
    virtual std::optional<ClipboardData> clipboard_read() = 0;
    // 11: drags the files out of the window under the pointer.
    virtual void drag_file_out(const std::vector<std::string>& paths) = 0;
    // 12: the support folder, created with its parents.
    virtual std::string support_dir() = 0;
    // 13
    virtual void reveal_in_finder(const std::string& path) = 0;
    // 14
    virtual void reserved_op_a() = 0;
    // 15
    virtual uint64_t reserved_op_b() = 0;
    // 16: asks the user for one folder; none when cancelled.
    virtual std::optional<std::string> choose_folder() = 0;
    // 17: captures or records that area of the frozen screen (window 0 pixels).
    virtual void begin_area_capture(CaptureKind kind, Rect area) = 0;
    // 18: sizes window 3 for the countdown (true) or the recording bar (false).
    virtual void set_countdown_window(bool countdown) = 0;
    // 19
    virtual void set_recording_paused(bool paused) = 0;
    // 20: asks the shell to stop the recording and keep the file.
    virtual void request_stop_recording() = 0;
    // 21: stops the recording and throws it away.
    virtual void discard_recording() = 0;
    // 22
    virtual void reserved_op_c() = 0;
    // 23: a window button (minimise, zoom, close ...) of window `slot`.
    virtual void window_action(uint8_t slot, uint32_t action) = 0;
    // 24: none when recognition did not run.
    virtual std::optional<std::vector<OcrLine>> recognize_text(const Image& image) = 0;
    // 25
    virtual bool text_recognition_available() = 0;
    // 26: the local time zone's offset from UTC.
    virtual int32_t utc_offset_minutes() = 0;
    // 27, 28
    virtual bool capability_a() = 0;
    virtual bool capability_b() = 0;
    // 29: the system's request for screen recording and its privacy pane.
    virtual void request_screen_recording() = 0;
    // 30
    virtual bool capability_c() = 0;
    // 31: screen recording (0), then microphone (1).
    virtual std::vector<uint8_t> permission_kinds() = 0;
    // 32, 33
    virtual bool has_permission(uint8_t kind) = 0;
    virtual void request_permission(uint8_t kind) = 0;
    // 34: starts a new instance one second later and returns at once.
    virtual void relaunch() = 0;
    // 35: global hot key 1; Cmd+Shift+2 when the chord is absent.
    virtual bool set_main_hotkey(const std::optional<KeyChord>& chord) = 0;
    // 36: whether the free-key search must skip the chord.
    virtual bool is_hotkey_blocked(const KeyChord& chord) = 0;
    // 37, 38
    virtual bool reserved_op_d() = 0;
    virtual void reserved_op_e() = 0;
    // 39: takes over (on) or gives back the system screenshot keys.
    virtual bool set_system_screenshot_keys(bool on) = 0;
    // 40: arms the one delayed capture, due at now + delay.
    virtual void schedule_capture(CaptureKind kind, uint32_t delay_ms) = 0;
    // 41: the pointer in pixels from the top-left of the screen under it.
    virtual std::optional<ScreenPoint> mouse_position() = 0;
    // 42: one line of the log.
    virtual void log(std::string_view line) = 0;
    // 43: none when the file is not a readable movie.
    virtual std::optional<uint32_t> video_duration_ms(const std::string& path) = 0;
    // 44
    virtual std::optional<uint64_t> reserved_op_f() = 0;
    // 45
    virtual std::optional<Image> video_thumbnail(const std::string& path, uint32_t t_ms) = 0;
    // 46: whether the movie was replaced; success also posts a VideoRewritten event.
    virtual bool trim_video(const std::string& path, uint32_t start_ms, uint32_t end_ms) = 0;
    // 47, 48: the next frame, nothing at the end, or an error text.
    virtual Result<VideoInfo> video_reader_open(const std::string& path) = 0;
    virtual Result<std::optional<VideoFrame>> video_reader_next() = 0;
    // 49, 50, 51
    virtual bool video_writer_open(const std::string& path, int32_t width, int32_t height, int32_t fps) = 0;
    virtual bool video_writer_frame(const Image& frame, uint32_t t_ms) = 0;
    virtual bool video_writer_finish() = 0;
    // 52: whether the clipboard took the files.
    virtual bool clipboard_put_files(const std::vector<std::string>& paths) = 0;
    // 53: a shared network client; null on a platform that has none.
    virtual SharedNetClient network() = 0;
    // 54
    virtual std::vector<std::string> microphone_names() = 0;
    // 55
    virtual std::vector<std::string> reserved_op_g() = 0;
    // 56: none = the default microphone.
    virtual void set_mic_preview(bool on, const std::optional<std::string>& device) = 0;
    // 57: peak level 0..1 of the running preview.
    virtual std::optional<float> mic_preview_level() = 0;
    // 58: the options that the next recording start uses.
    virtual void store_rec_options(const RecOptions& options) = 0;
    // 59: the microphone state byte of the running recording.
    virtual void set_recording_control(uint8_t value) = 0;
    // 60: the Microphone privacy pane.
    virtual void open_microphone_settings() = 0;
    // 61
    virtual void reserved_op_h() = 0;
};
