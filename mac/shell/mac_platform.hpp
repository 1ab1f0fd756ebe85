// The macOS implementation of Platform. It lives beside the App in the shell
// state; most operations only set a flag or post an event that the shell step
// acts on, so the core never re-enters the shell while it handles an event.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/platform/platform.hpp"
#include "mac/shell/geometry.hpp"
#include "mac/shell/recording.hpp"
#include "mac/video/mic.hpp"

namespace shell {

// The settings' microphone check: a running capture and its level cell.
struct MicPreview {
    mic::MicCapture capture;
    std::shared_ptr<std::atomic<float>> level;
    MicPreview() = default;
    MicPreview(const MicPreview&) = delete;
    MicPreview& operator=(const MicPreview&) = delete;
    ~MicPreview() { mic::stop(capture); }
};

class MacPlatform final : public Platform {
public:
    MacPlatform();
    ~MacPlatform() override;

    // ---- state the step and the shell read and write ----
    std::optional<ScreenInfo> cached_screen;  // the display of the frozen frame
    // The display the App's remembered area was picked on: the area is in
    // its pixels, and a later freeze of another display does not change that.
    std::optional<ScreenInfo> last_area_screen;
    std::optional<RecOptions> rec_options;    // what the next recording uses
    std::unique_ptr<Recording> recording;
    std::unique_ptr<MicPreview> mic_preview;
    std::chrono::steady_clock::time_point start;
    uint8_t delayed_kind = 255;
    uint64_t delayed_deadline_ms = 0;
    std::array<uint32_t, 4> timer_interval_ms{};
    std::array<uint64_t, 4> timer_last_ms{};
    std::array<uint32_t, 2> bar_size{};
    uint64_t last_tick_ms = 0;
    std::array<bool, 4> redraw{};
    std::array<bool, 5> placed{};
    bool cursor_hidden = false;
    bool countdown_square = false;
    bool restore_own_windows = false;
    bool area_recording = false;
    bool recording_paused = false;

    // ---- Platform ----
    uint64_t now_ms() override;
    void request_redraw(uint8_t slot) override;
    void set_timer(uint8_t index, uint32_t interval_ms) override;
    bool set_capture_hotkey(uint8_t which, const std::optional<KeyChord>& chord) override;
    bool set_quick_tool_hotkey(uint64_t preset_index, const std::optional<KeyChord>& chord) override;
    void set_cursor(CursorKind kind) override;
    void show_window(uint8_t slot, bool shown) override;
    bool clipboard_put_image(std::span<const uint8_t> png, const std::optional<std::string>& path) override;
    bool clipboard_put_text(std::string_view text) override;
    std::optional<ClipboardData> clipboard_read() override;
    void drag_file_out(const std::vector<std::string>& paths) override;
    std::string support_dir() override;
    void reveal_in_finder(const std::string& path) override;
    void reserved_op_a() override {}
    uint64_t reserved_op_b() override { return 0; }
    std::optional<std::string> choose_folder() override;
    void begin_area_capture(CaptureKind kind, Rect area) override;
    void set_countdown_window(bool countdown) override { countdown_square = countdown; }
    void set_recording_paused(bool paused) override;
    void request_stop_recording() override;
    void discard_recording() override;
    void reserved_op_c() override {}
    void window_action(uint8_t slot, uint32_t action) override;
    std::optional<std::vector<OcrLine>> recognize_text(const Image& image) override;
    bool text_recognition_available() override;
    int32_t utc_offset_minutes() override;
    bool capability_a() override { return true; }
    bool capability_b() override { return true; }
    void request_screen_recording() override;
    bool capability_c() override { return true; }
    std::vector<uint8_t> permission_kinds() override { return {0, 1}; }
    bool has_permission(uint8_t kind) override;
    void request_permission(uint8_t kind) override;
    void relaunch() override;
    bool set_main_hotkey(const std::optional<KeyChord>& chord) override;
    bool is_hotkey_blocked(const KeyChord&) override { return false; }
    bool reserved_op_d() override { return false; }
    void reserved_op_e() override {}
    bool set_system_screenshot_keys(bool on) override;
    void schedule_capture(CaptureKind kind, uint32_t delay_ms) override;
    std::optional<ScreenPoint> mouse_position() override;
    void log(std::string_view line) override;
    std::optional<uint32_t> video_duration_ms(const std::string& path) override;
    std::optional<uint64_t> reserved_op_f() override { return std::nullopt; }
    std::optional<Image> video_thumbnail(const std::string& path, uint32_t t_ms) override;
    bool trim_video(const std::string& path, uint32_t start_ms, uint32_t end_ms) override;
    Result<VideoInfo> video_reader_open(const std::string& path) override;
    Result<std::optional<VideoFrame>> video_reader_next() override;
    bool video_writer_open(const std::string& path, int32_t width, int32_t height, int32_t fps) override;
    bool video_writer_frame(const Image& frame, uint32_t t_ms) override;
    bool video_writer_finish() override;
    bool clipboard_put_files(const std::vector<std::string>& paths) override;
    SharedNetClient network() override;
    std::vector<std::string> microphone_names() override;
    std::vector<std::string> reserved_op_g() override { return {}; }
    void set_mic_preview(bool on, const std::optional<std::string>& device) override;
    std::optional<float> mic_preview_level() override;
    void store_rec_options(const RecOptions& options) override { rec_options = options; }
    void set_recording_control(uint8_t value) override;
    void open_microphone_settings() override;
    void reserved_op_h() override {}
};

}  // namespace shell
