/*
 * Answers platform and network calls from values a test sets beforehand, and records what the code
 * under test asked for. Where an operation logs, its entry is added before any refusal, so a
 * failed call still shows up in calls(). After that it returns a field, runs a test's callback, or
 * changes plain state such as timers or hot keys that the test can inspect. The platform and its
 * network client keep separate logs, so the order of calls between the two is not recorded.
 * Nothing happens on its own: timers, scheduled captures and permission requests are only noted,
 * and the test has to deliver what follows.
 */
#include "tests/support/fake_platform.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace test {

namespace {

// A missing chord is logged as "-", so clearing a hot key can be told from setting one.
std::string chord_text(const std::optional<KeyChord>& chord) { return chord ? chord->to_text(true) : "-"; }

// Blanks inside a part are not escaped: {"a b", "c"} and {"a", "b", "c"} both give "a b c", so
// tests that compare this text need paths without blanks. The separator depends on what is already
// in the result, so empty parts at the front leave no trace.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

}  // namespace

// A call without arguments yields an empty string rather than being skipped, which count() relies
// on because it takes the size of this list. The texts are copies and stay valid after clear().
std::vector<std::string> CallLog::calls_of(std::string_view op) const {
    std::vector<std::string> out;
    for (const Call& c : calls_)
        if (c.op == op) out.push_back(c.args);
    return out;
}

// ---- FakeNetClient -----------------------------------------------------------

Result<std::optional<std::string>> FakeWebSocket::receive() {
    // The end of the stream is a successful result holding nothing, not a failure, and repeating
    // the call keeps giving it. Scripted failures are consumed like messages, so the outcome after
    // a failure can still be received.
    if (next_ >= outcomes_.size()) return std::optional<std::string>();
    return outcomes_[next_++];
}

// Wraps the caller's sink in one that counts bytes, then lets on_get play the server. Its result
// is returned unchanged, so on_get must pass on a failure from the sink for the caller to learn
// that the limit was hit.
Result<uint16_t> FakeNetClient::get(std::string_view url, const std::optional<std::string>& token, uint64_t limit,
                                    const ByteSink& sink) {
    log.add("get", fmt::format("{} {}", url, token.value_or("-")));
    if (!on_get) return fail("offline");
    uint64_t taken = 0;
    bool over = false;
    // Captures the locals by reference, so on_get may use this sink only until it returns; a
    // stored copy would refer to dead variables.
    const ByteSink bounded = [&](std::span<const uint8_t> bytes) -> Result<void> {
        // Subtracting cannot wrap, because taken never exceeds limit, whereas adding the sizes
        // could overflow. With a limit of 10, pieces of 6 and 4 bytes pass and one more byte
        // fails. A piece that does not fit is refused whole, and the flag then makes later pieces
        // fail too, even an empty one.
        if (over || bytes.size() > limit - taken) {
            over = true;
            return fail(too_large_text(limit));
        }
        taken += bytes.size();
        return sink(bytes);
    };
    return on_get(url, bounded);
}

Result<HttpResponse> FakeNetClient::request(std::string_view method, std::string_view url,
                                            std::string_view content_type, const RequestBody& body,
                                            const std::optional<std::string>& token) {
    // Copies the body now, since the caller's buffer need not outlive the call while the test
    // reads request_bodies afterwards.
    std::string sent(reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size());
    // A file path takes precedence over the bytes. A file that cannot be opened reads as an empty
    // body, not as an error, so a test sees size 0 in the log.
    if (body.file_path) {
        std::ifstream in(*body.file_path, std::ios::binary);
        sent.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    log.add("request", fmt::format("{} {} {} {} {}", method, url, content_type.empty() ? "-" : content_type,
                                   sent.size(), token.value_or("-")));
    // Both lists grow together, one entry per request and before the answer is chosen, so index i
    // describes the same request in each, including requests that end up offline.
    request_bodies.push_back(std::move(sent));
    request_from_file.push_back(body.file_path.has_value());
    if (!on_request) return fail("offline");
    auto answer = on_request(method, url);
    // An answer of exactly kMaxAnswerBytes still passes. Failures from on_request skip this test
    // and go back as they are.
    if (answer && answer->body.size() > kMaxAnswerBytes) return fail(too_large_text(kMaxAnswerBytes));
    return answer;
}

Result<std::unique_ptr<WebSocket>> FakeNetClient::open_websocket(std::string_view url) {
    log.add("open_websocket", std::string(url));
    if (on_open_websocket) return on_open_websocket(url);
    return fail("offline");
}

Result<void> FakeNetClient::open_link(std::string_view url) {
    log.add("open_link", std::string(url));
    if (on_open_link) return on_open_link(url);
    return {};
}

bool FakeNetClient::verify_app(const std::string& bundle_path) {
    log.add("verify_app", bundle_path);
    return on_verify_app ? on_verify_app(bundle_path) : false;
}

Result<void> FakeNetClient::unpack_archive(const std::string& archive_path, const std::string& destination) {
    log.add("unpack_archive", archive_path + " " + destination);
    if (on_unpack) return on_unpack(archive_path, destination);
    return fail("offline");
}

// ---- FakePlatform ------------------------------------------------------------

FakePlatform::FakePlatform() : temp_(std::make_unique<TempDir>()) { support = temp_->path().string(); }

// No chord is never refused, so clearing a hot key succeeds whatever refused_hotkeys holds. A
// chord must equal a listed one completely.
bool FakePlatform::refuses(const std::optional<KeyChord>& chord) const {
    return chord && std::find(refused_hotkeys.begin(), refused_hotkeys.end(), *chord) != refused_hotkeys.end();
}

// Adds no log entry, so reading the clock leaves calls() unchanged. Time moves only when the test
// changes now.
uint64_t FakePlatform::now_ms() { return now; }

void FakePlatform::request_redraw(uint8_t slot) {
    add("request_redraw", std::to_string(slot));
    // Slots from 4 up are logged but leave no mark, so a test of such a slot has to look at the
    // log.
    if (slot < redraw.size()) redraw[slot] = true;
}

void FakePlatform::set_timer(uint8_t index, uint32_t interval_ms) {
    add("set_timer", fmt::format("{} {}", index, interval_ms));
    if (index < timers.size()) timers[index] = interval_ms;
}

// Slots are 0 and 1. The old chord is dropped before the refusal is checked, so after a refusal
// the slot is empty instead of keeping its former key. Passing no chord clears the slot and
// reports success.
bool FakePlatform::set_capture_hotkey(uint8_t which, const std::optional<KeyChord>& chord) {
    add("set_capture_hotkey", fmt::format("{} {}", which, chord_text(chord)));
    if (which > 1) return false;
    capture_hotkeys[which].reset();
    if (refuses(chord)) return false;
    capture_hotkeys[which] = chord;
    return true;
}

// Accepts presets 0 to 4. The map holds an entry only for a preset with a registered chord:
// clearing or a refusal removes it, so tests can check for presence instead of an empty value.
bool FakePlatform::set_quick_tool_hotkey(uint64_t preset_index, const std::optional<KeyChord>& chord) {
    add("set_quick_tool_hotkey", fmt::format("{} {}", preset_index, chord_text(chord)));
    if (preset_index > 4) return false;
    preset_hotkeys.erase(preset_index);
    if (!chord) return true;
    if (refuses(chord)) return false;
    preset_hotkeys[preset_index] = *chord;
    return true;
}

void FakePlatform::set_cursor(CursorKind kind) {
    add("set_cursor", std::to_string(kind));
    cursor = kind;
}

void FakePlatform::show_window(uint8_t slot, bool show) {
    add("show_window", fmt::format("{} {}", slot, show ? 1 : 0));
    if (slot < shown.size()) shown[slot] = show;
}

// A refused put returns before touching any field, so the earlier clipboard contents survive it.
bool FakePlatform::clipboard_put_image(std::span<const uint8_t> png, const std::optional<std::string>& path) {
    add("clipboard_put_image", fmt::format("{} {}", png.size(), path.value_or("-")));
    if (!clipboard_works) return false;
    clipboard_png.assign(png.begin(), png.end());
    clipboard_png_path = path;
    clipboard.reset();  // a test that reads the picture back sets `clipboard` itself
    return true;
}

// Leaves clipboard_png as it was, so after a picture and then a text both fields are filled. Only
// the log tells which came last.
bool FakePlatform::clipboard_put_text(std::string_view text) {
    add("clipboard_put_text", std::string(text));
    if (!clipboard_works) return false;
    clipboard = std::string(text);
    return true;
}

std::optional<ClipboardData> FakePlatform::clipboard_read() {
    add("clipboard_read");
    return clipboard;
}

void FakePlatform::drag_file_out(const std::vector<std::string>& paths) { add("drag_file_out", joined(paths)); }

std::string FakePlatform::support_dir() {
    add("support_dir");
    return support;
}

void FakePlatform::reveal_in_finder(const std::string& path) { add("reveal_in_finder", path); }
void FakePlatform::reserved_op_a() { add("reserved_op_a"); }
uint64_t FakePlatform::reserved_op_b() {
    add("reserved_op_b");
    return 0;
}

std::optional<std::string> FakePlatform::choose_folder() {
    add("choose_folder");
    return chosen_folder;
}

// Only the log keeps the request, with the kind as a number followed by x, y, width and height. No
// picture is produced.
void FakePlatform::begin_area_capture(CaptureKind kind, Rect area) {
    add("begin_area_capture", fmt::format("{} {} {} {} {}", static_cast<int>(kind), area.x, area.y, area.w, area.h));
}

void FakePlatform::set_countdown_window(bool countdown) { add("set_countdown_window", countdown ? "1" : "0"); }
void FakePlatform::set_recording_paused(bool paused) { add("set_recording_paused", paused ? "1" : "0"); }
void FakePlatform::request_stop_recording() { add("request_stop_recording"); }
void FakePlatform::discard_recording() { add("discard_recording"); }
void FakePlatform::reserved_op_c() { add("reserved_op_c"); }
void FakePlatform::window_action(uint8_t slot, uint32_t action) {
    add("window_action", fmt::format("{} {}", slot, action));
}

std::optional<std::vector<OcrLine>> FakePlatform::recognize_text(const Image& image) {
    add("recognize_text", fmt::format("{}x{}", image.width, image.height));
    return recognized;
}

bool FakePlatform::text_recognition_available() {
    add("text_recognition_available");
    return recognition_available;
}

int32_t FakePlatform::utc_offset_minutes() {
    add("utc_offset_minutes");
    return utc_offset;
}

bool FakePlatform::capability_a() { return true; }
bool FakePlatform::capability_b() { return true; }
void FakePlatform::request_screen_recording() { add("request_screen_recording"); }
bool FakePlatform::capability_c() { return true; }
// A fixed list, independent of the permissions map: a kind that a test adds there is answered by
// has_permission but not listed here.
std::vector<uint8_t> FakePlatform::permission_kinds() { return {0, 1}; }

bool FakePlatform::has_permission(uint8_t kind) {
    add("has_permission", std::to_string(kind));
    // Looks up with find because operator[] would insert a false entry for an unknown kind and so
    // turn the default grant into a denial on the next query.
    const auto it = permissions.find(kind);
    return it == permissions.end() || it->second;
}

// Does not grant anything; a test that plays the user agreeing sets the entry in permissions
// itself.
void FakePlatform::request_permission(uint8_t kind) { add("request_permission", std::to_string(kind)); }
void FakePlatform::relaunch() { add("relaunch"); }

bool FakePlatform::set_main_hotkey(const std::optional<KeyChord>& chord) {
    add("set_main_hotkey", chord_text(chord));
    // No chord means this default, not "no hot key". The log then shows "-" while main_hotkey
    // holds the default, and listing the default in refused_hotkeys makes a call without a chord
    // fail too.
    const KeyChord wanted = chord.value_or(KeyChord{Key::character('2'), true, false, true});
    main_hotkey.reset();
    if (refuses(wanted)) return false;
    main_hotkey = wanted;
    return true;
}

bool FakePlatform::is_hotkey_blocked(const KeyChord& chord) {
    add("is_hotkey_blocked", chord.to_text(true));
    return false;
}

bool FakePlatform::reserved_op_d() { return false; }
void FakePlatform::reserved_op_e() { add("reserved_op_e"); }

// The answer is the same for on and off, and the requested state is kept only in the log.
bool FakePlatform::set_system_screenshot_keys(bool on) {
    add("set_system_screenshot_keys", on ? "1" : "0");
    return screenshot_keys_work;
}

void FakePlatform::schedule_capture(CaptureKind kind, uint32_t delay_ms) {
    add("schedule_capture", fmt::format("{} {}", static_cast<int>(kind), delay_ms));
    // Stores the moment, not the delay: with now at 5000 and a delay of 3000 the second value is
    // 8000. A later call replaces the earlier one.
    scheduled = std::make_pair(kind, static_cast<uint32_t>(now + delay_ms));
}

std::optional<ScreenPoint> FakePlatform::mouse_position() { return pointer; }

void FakePlatform::log(std::string_view line) {
    add("log", std::string(line));
    log_lines.emplace_back(line);
}

// This and the video operations below answer as if there were no video support; MovieFake
// overrides them with movies kept in memory.
std::optional<uint32_t> FakePlatform::video_duration_ms(const std::string& path) {
    add("video_duration_ms", path);
    return std::nullopt;
}

std::optional<uint64_t> FakePlatform::reserved_op_f() { return std::nullopt; }

std::optional<Image> FakePlatform::video_thumbnail(const std::string& path, uint32_t t_ms) {
    add("video_thumbnail", fmt::format("{} {}", path, t_ms));
    return std::nullopt;
}

bool FakePlatform::trim_video(const std::string& path, uint32_t start_ms, uint32_t end_ms) {
    add("trim_video", fmt::format("{} {} {}", path, start_ms, end_ms));
    return false;
}

Result<VideoInfo> FakePlatform::video_reader_open(const std::string& path) {
    add("video_reader_open", path);
    return fail("no video reader");
}

Result<std::optional<VideoFrame>> FakePlatform::video_reader_next() {
    add("video_reader_next");
    // Reports the end of the stream as a success, so a read loop stops normally.
    return std::optional<VideoFrame>{};
}

bool FakePlatform::video_writer_open(const std::string& path, int32_t width, int32_t height, int32_t fps) {
    add("video_writer_open", fmt::format("{} {} {} {}", path, width, height, fps));
    return false;
}

bool FakePlatform::video_writer_frame(const Image& frame, uint32_t t_ms) {
    add("video_writer_frame", fmt::format("{}x{} {}", frame.width, frame.height, t_ms));
    return false;
}

bool FakePlatform::video_writer_finish() {
    add("video_writer_finish");
    return false;
}

bool FakePlatform::clipboard_put_files(const std::vector<std::string>& paths) {
    add("clipboard_put_files", joined(paths));
    if (!clipboard_works) return false;
    clipboard = paths;
    return true;
}

// Hands out the same client each time, so a test can script and inspect it through net while the
// code under test holds it.
SharedNetClient FakePlatform::network() {
    add("network");
    return net;
}

std::vector<std::string> FakePlatform::microphone_names() {
    add("microphone_names");
    return microphones;
}

std::vector<std::string> FakePlatform::reserved_op_g() { return {}; }

void FakePlatform::set_mic_preview(bool on, const std::optional<std::string>& device) {
    add("set_mic_preview", fmt::format("{} {}", on ? 1 : 0, device.value_or("-")));
}

std::optional<float> FakePlatform::mic_preview_level() { return mic_level; }

void FakePlatform::store_rec_options(const RecOptions& options) {
    add("store_rec_options", options.to_text());
    stored_rec_options = options;
}

void FakePlatform::set_recording_control(uint8_t value) { add("set_recording_control", std::to_string(value)); }
void FakePlatform::open_microphone_settings() { add("open_microphone_settings"); }
void FakePlatform::reserved_op_h() { add("reserved_op_h"); }

}  // namespace test
