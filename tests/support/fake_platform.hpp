// A recording stand-in for Platform and NetClient: every call is logged in
// order with its arguments as text, and the answers are plain fields that a
// test sets beforehand.
//
//     test::FakePlatform platform;           // support folder: a fresh temp dir
//     platform.now = 5000;                  // what now_ms() answers
//     App app = App::create(platform);
//     app.handle_event(platform, 2, Event::timer(2));
//     EXPECT_EQ(platform.calls_of("set_timer"), std::vector<std::string>{"2 100"});
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/platform.hpp"
#include "tests/support/test_paths.hpp"

namespace test {

// One call: the operation's name and its arguments joined by blanks.
struct Call {
    std::string op;
    std::string args;
    friend bool operator==(const Call&, const Call&) = default;
};

class CallLog {
public:
    void add(std::string op, std::string args = {}) { calls_.push_back({std::move(op), std::move(args)}); }
    const std::vector<Call>& calls() const { return calls_; }
    // The arguments of every call of one operation, in order.
    std::vector<std::string> calls_of(std::string_view op) const;
    size_t count(std::string_view op) const { return calls_of(op).size(); }
    void clear() { calls_.clear(); }

private:
    std::vector<Call> calls_;
};

// A scripted WebSocket: receive() hands out the outcomes in order, then the end
// of the stream. `closed` turns true when the owner drops it.
class FakeWebSocket : public WebSocket {
public:
    explicit FakeWebSocket(std::vector<Result<std::optional<std::string>>> outcomes,
                           std::shared_ptr<bool> closed = std::make_shared<bool>(false))
        : outcomes_(std::move(outcomes)), closed_(std::move(closed)) {}
    ~FakeWebSocket() override { *closed_ = true; }
    Result<std::optional<std::string>> receive() override;

private:
    std::vector<Result<std::optional<std::string>>> outcomes_;
    size_t next_ = 0;
    std::shared_ptr<bool> closed_;
};

class FakeNetClient : public NetClient {
public:
    CallLog log;
    // Answers; each defaults to a failure with the text "offline" (verify_app:
    // false; open_link: success).
    std::function<Result<uint16_t>(std::string_view url, const ByteSink& sink)> on_get;
    std::function<Result<HttpResponse>(std::string_view method, std::string_view url)> on_request;
    std::function<Result<std::unique_ptr<WebSocket>>(std::string_view url)> on_open_websocket;
    std::function<Result<void>(std::string_view url)> on_open_link;
    std::function<bool(const std::string& path)> on_verify_app;
    std::function<Result<void>(const std::string& archive, const std::string& destination)> on_unpack;
    // The body of every request, in order (a file body as the file held it
    // when the request was made), and whether it was sent from a file.
    std::vector<std::string> request_bodies;
    std::vector<bool> request_from_file;

    // Like the real client, get stops at the limit with too_large_text, and
    // request refuses answers of more than kMaxAnswerBytes.
    Result<uint16_t> get(std::string_view url, const std::optional<std::string>& token, uint64_t limit,
                         const ByteSink& sink) override;
    Result<HttpResponse> request(std::string_view method, std::string_view url, std::string_view content_type,
                                 const RequestBody& body, const std::optional<std::string>& token) override;
    Result<std::unique_ptr<WebSocket>> open_websocket(std::string_view url) override;
    Result<void> open_link(std::string_view url) override;
    bool verify_app(const std::string& bundle_path) override;
    Result<void> unpack_archive(const std::string& archive_path, const std::string& destination) override;
};

class FakePlatform : public Platform, public CallLog {
public:
    FakePlatform();

    // ---- answers a test may set --------------------------------------------
    uint64_t now = 0;                          // now_ms()
    std::string support;                       // support_dir(); a fresh temp folder by default
    int32_t utc_offset = 0;                    // utc_offset_minutes()
    bool clipboard_works = true;               // whether the clipboard_put_* calls succeed
    std::vector<KeyChord> refused_hotkeys;     // chords that no hot-key registration takes
    std::vector<std::string> microphones;      // microphone_names()
    std::map<uint8_t, bool> permissions;       // has_permission(); missing kinds are granted
    bool recognition_available = true;
    bool screenshot_keys_work = true;          // set_system_screenshot_keys()
    std::optional<std::vector<OcrLine>> recognized;  // recognize_text(); none: recognition failed
    std::optional<std::string> chosen_folder;  // choose_folder()
    std::optional<ScreenPoint> pointer;        // mouse_position()
    std::optional<float> mic_level;            // mic_preview_level()
    std::shared_ptr<FakeNetClient> net = std::make_shared<FakeNetClient>();  // network(); null for none

    // ---- state the calls leave behind ---------------------------------------
    std::array<bool, 4> redraw{};              // request_redraw marks (a test clears them)
    std::array<uint32_t, 4> timers{};          // set_timer intervals
    std::array<bool, 5> shown{};               // show_window
    std::optional<ClipboardData> clipboard;    // text or files of the last successful put; clipboard_read()
    std::vector<uint8_t> clipboard_png;        // the last PNG put on the clipboard, with its file path
    std::optional<std::string> clipboard_png_path;
    std::vector<std::string> log_lines;        // log()
    std::optional<KeyChord> main_hotkey;
    std::array<std::optional<KeyChord>, 2> capture_hotkeys;
    std::map<uint64_t, KeyChord> preset_hotkeys;
    std::optional<RecOptions> stored_rec_options;
    std::optional<std::pair<CaptureKind, uint32_t>> scheduled;  // kind and due time (now + delay)
    CursorKind cursor = cursor_kind::arrow;

    void clear_redraw() { redraw = {}; }

    uint64_t now_ms() override;
    void request_redraw(uint8_t slot) override;
    void set_timer(uint8_t index, uint32_t interval_ms) override;
    bool set_capture_hotkey(uint8_t which, const std::optional<KeyChord>& chord) override;
    bool set_quick_tool_hotkey(uint64_t preset_index, const std::optional<KeyChord>& chord) override;
    void set_cursor(CursorKind kind) override;
    void show_window(uint8_t slot, bool show) override;
    bool clipboard_put_image(std::span<const uint8_t> png, const std::optional<std::string>& path) override;
    bool clipboard_put_text(std::string_view text) override;
    std::optional<ClipboardData> clipboard_read() override;
    void drag_file_out(const std::vector<std::string>& paths) override;
    std::string support_dir() override;
    void reveal_in_finder(const std::string& path) override;
    void reserved_op_a() override;
    uint64_t reserved_op_b() override;
    std::optional<std::string> choose_folder() override;
    void begin_area_capture(CaptureKind kind, Rect area) override;
    void set_countdown_window(bool countdown) override;
    void set_recording_paused(bool paused) override;
    void request_stop_recording() override;
    void discard_recording() override;
    void reserved_op_c() override;
    void window_action(uint8_t slot, uint32_t action) override;
    std::optional<std::vector<OcrLine>> recognize_text(const Image& image) override;
    bool text_recognition_available() override;
    int32_t utc_offset_minutes() override;
    bool capability_a() override;
    bool capability_b() override;
    void request_screen_recording() override;
    bool capability_c() override;
    std::vector<uint8_t> permission_kinds() override;
    bool has_permission(uint8_t kind) override;
    void request_permission(uint8_t kind) override;
    void relaunch() override;
    bool set_main_hotkey(const std::optional<KeyChord>& chord) override;
    bool is_hotkey_blocked(const KeyChord& chord) override;
    bool reserved_op_d() override;
    void reserved_op_e() override;
    bool set_system_screenshot_keys(bool on) override;
    void schedule_capture(CaptureKind kind, uint32_t delay_ms) override;
    std::optional<ScreenPoint> mouse_position() override;
    void log(std::string_view line) override;
    std::optional<uint32_t> video_duration_ms(const std::string& path) override;
    std::optional<uint64_t> reserved_op_f() override;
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
    std::vector<std::string> reserved_op_g() override;
    void set_mic_preview(bool on, const std::optional<std::string>& device) override;
    std::optional<float> mic_preview_level() override;
    void store_rec_options(const RecOptions& options) override;
    void set_recording_control(uint8_t value) override;
    void open_microphone_settings() override;
    void reserved_op_h() override;

private:
    bool refuses(const std::optional<KeyChord>& chord) const;
    std::unique_ptr<TempDir> temp_;
};

}  // namespace test
