// The whole state of the application core between two platform events, its
// construction and the one door through which events reach it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/app/app_setup.hpp"
#include "core/app/app_video.hpp"
#include "core/app/settings.hpp"
#include "core/codec/save_format.hpp"
#include "core/editor/editor.hpp"
#include "core/library/library.hpp"
#include "core/net/share_result.hpp"
#include "core/net/update_config.hpp"
#include "core/net/update_state.hpp"
#include "core/platform/event.hpp"
#include "core/platform/net_client.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/process.hpp"
#include "core/prefs/hotkeys.hpp"
#include "core/prefs/presets.hpp"
#include "core/prefs/quick.hpp"
#include "core/prefs/rec_options.hpp"
#include "core/prefs/user_prefs.hpp"
#include "core/ui/library_view.hpp"
#include "core/ui/overlay/overlay.hpp"
#include "core/ui/rec_bar.hpp"
#include "core/ui/recent_strip.hpp"

// The window as the core handles and draws it.
namespace window_slot {
inline constexpr uint8_t overlay = 0;
inline constexpr uint8_t editor = 1;
inline constexpr uint8_t main = 2;
inline constexpr uint8_t recording_bar = 3;
inline constexpr size_t count = 4;
}  // namespace window_slot

enum class MainScreen : uint8_t {
    Settings = 0,
    Keys = 1,
    Library = 2,
    TimedShots = 3,
    Presets = 4,
    Setup = 5,
    Permission = 6,
};

// The copy of a platform event that the core's handlers see: Command becomes
// the primary modifier and Control is not carried.
Event to_core_event(Event event);

struct WindowSize {
    uint32_t width = 0;
    uint32_t height = 0;
    float scale = 1.0f;
};

// The one status message of the App.
struct Toast {
    std::string text;
    uint64_t expires_at = 0;  // on the `now` clock
    bool undo = false;        // offers "Undo"
    uint8_t window = window_slot::main;
    std::optional<std::string> download;  // a new version is ready: offers "Download"
    uint8_t retry = 255;                  // what "Try again" repeats (retry_kind); 255 none
    bool disk_full = false;               // offers "Free up space"
};

// What the "Try again" of a toast repeats.
namespace retry_kind {
inline constexpr uint8_t share = 1;  // the last share, from its file
}  // namespace retry_kind

// The file of the last share and its poster, for sharing it again.
struct ShareAgain {
    std::string file;
    std::optional<std::string> poster;
};

struct RecordingCountdown {
    uint64_t started_at = 0;
    Rect area;
};

// The shape of the last capture, offered as a preset.
struct CaptureShape {
    std::optional<PresetSize> size;
    bool countdown = false;
    PresetKind kind = PresetKind::Picture;
};

// The timed captures that run: one shot of a fixed size around the pointer,
// or a series every interval.
struct TimedFixed {
    int32_t width = 0;
    int32_t height = 0;
};
struct TimedInterval {
    uint64_t start = 0;  // on the `now` clock: the time of shot 0
    uint64_t interval = 1;
    uint64_t next_index = 0;
    uint32_t taken = 0;
};
using TimedMode = std::variant<std::monostate, TimedFixed, TimedInterval>;

struct PendingRecording {
    std::optional<CaptureKind> kind;
    Rect area;
};

// What start-up reads besides the platform: the process controls, the update
// key and whether the worker threads may run (tests keep them off).
struct StartupHooks {
    process::Hooks process = process::Hooks::real();
    std::string update_public_key = std::string(update::public_key_hex);
    bool start_threads = true;
};

// The marks of the last mark copy, with the size of the picture that copy put
// on the clipboard; a paste of a clipboard picture of that size brings back
// the marks themselves.
struct CopiedMarks {
    std::vector<Mark> marks;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct App {
    // ---- library screen and caches ----
    ThumbnailCache recent_thumbs{{}, 64};  // the editor's recent-captures strip
    LibraryViewState library_view;
    LibPrefs lib_prefs;
    ThumbnailCache library_thumbs{{}, 256};  // the library screen's grid

    // ---- timed shots, presets and the last capture ----
    uint32_t timed_stage = 0;
    std::optional<size_t> timed_hover;
    bool timed_running = false;
    std::optional<uint64_t> timed_next_at;
    TimedMode timed_mode;
    std::vector<Preset> presets;
    std::vector<std::optional<KeyChord>> preset_key_slots;
    std::optional<size_t> presets_selected;
    std::optional<size_t> presets_hover;
    bool presets_waiting_key = false;
    bool presets_name_fresh = false;
    std::optional<std::string> presets_notice;
    CaptureShape last_capture_shape;
    bool delayed_capture_pending = false;
    bool text_capture = false;

    // ---- open overlay and editors ----
    std::optional<OverlayState> overlay;
    std::optional<EditorState> editor;
    std::optional<CopiedMarks> copied_marks;
    std::optional<VideoSession> video;
    std::optional<video_clips::JoinPick> join_picker;
    RecentStripState recent_strip;

    // ---- folders, library and editor preferences ----
    std::filesystem::path support_dir;
    Library library;
    EditorPrefs editor_prefs;

    // ---- update and share services ----
    std::optional<std::filesystem::path> app_bundle;
    std::filesystem::path services_dir;
    ShareResults share_results;
    SharesInFlight shares_in_flight;
    std::optional<ShareAgain> share_again;
    UpdateState update_state;
    LastActivity last_activity;
    SharedNetClient net;
    bool update_trial_pending = false;
    std::optional<std::string> custom_folder;

    // ---- recording and messages ----
    RecBarState rec_bar;
    std::optional<RecordingCountdown> countdown;
    std::optional<ClipJob> clip_job;
    RecOptions rec_options;
    std::optional<SetupState> setup;
    std::optional<Toast> toast;
    // No preview; a preview on the default microphone (inner none); or on a named one.
    std::optional<std::optional<std::string>> mic_preview_device;
    std::optional<uint32_t> settings_hover;
    std::optional<uint32_t> keys_hover;
    bool permission_hover = false;  // the pointer is over the Permission screen's button

    // ---- keys ----
    std::array<KeyChord, 2> recording_keys = default_recording_keys();
    std::array<std::optional<KeyChord>, 2> registered_recording_keys;
    std::optional<std::string> keys_notice;
    std::optional<uint8_t> picking_recording_key;
    std::optional<bool> mackeys_shown;
    std::optional<Color> picked_color;

    // ---- windows and switches ----
    std::array<uint32_t, 4> timer_intervals{};
    std::array<WindowSize, 4> windows{};
    uint64_t now = 0;
    std::optional<Rect> last_area;
    std::array<bool, 4> maximised{};
    // The title-bar item under the pointer per window; 0xFF none.
    std::array<uint8_t, 4> title_hover{0xFF, 0xFF, 0xFF, 0xFF};
    bool buttons_left = false;  // window buttons at the left end of the title bar
    bool hide_window_buttons = false;
    std::optional<KeyChord> capkey;
    PendingRecording pending_recording;
    bool system_dark = false;
    bool recording = false;
    bool discard_recording = false;
    bool frame = false;
    bool cursor = true;
    bool mackeys = false;
    bool copy_only = false;
    Theme theme = Theme::Auto;
    VideoSize video_size = VideoSize::Original;
    std::optional<SaveFormat> save_default;
    MainScreen main_screen = MainScreen::Library;

    // Wall-clock milliseconds since 1970 (library ids, cleanup by age).
    std::function<int64_t()> wall_clock_ms = system_wall_clock_ms;

    // Builds the App once at start-up.
    // Does not return when a roll-back or a staged update restarts the program.
    static App create(Platform& platform, const StartupHooks& hooks = StartupHooks{});

    // The core's handling of one event of kinds 0 to 11 for a window slot.
    void handle_event(Platform& platform, uint64_t slot, Event event);

    // Replaces the toast: 2000 ms, or 5000 ms with "Undo" when `long_toast`.
    void set_toast(uint8_t window, std::string text, bool long_toast = false);

    // Tells the platform about each repeating timer whose interval changed.
    void update_timers(Platform& platform);

    // The per-event chores that run before an event is looked at.
    void run_housekeeping(Platform& platform);

    // Whether nothing is going on that an update swap could disturb.
    bool is_idle() const;

    // Closes window 1 with the picture or video editor in it; unsaved picture
    // edits are stored first.
    void close_editor(Platform& platform);
    // An event of window 1 while the picture editor is open.
    void handle_editor_event(Platform& platform, const Event& event);

    // Shows the Keys screen: picking stopped, the screenshot-keys row and the
    // notice refreshed.
    void open_keys_screen(Platform& platform);

    // The chord for the preset selected on the presets screen while it waits for one.
    void set_preset_key(Platform& platform, const std::optional<KeyChord>& chord);

    // Delete while the selected preset's name is typed.
    void erase_preset_name_char();

    // What closing window `slot` means.
    void close_window(Platform& platform, uint8_t slot);

    // Starts the capture of `kind` over `area` (window 0 pixels); a video or
    // GIF also gets the recording bar.
    void start_area_capture(Platform& platform, CaptureKind kind, Rect area);

    // Writes the picture editor's work into the library; the path of the
    // item's file, or none without an editor or when the save failed.
    std::optional<std::string> save_picture_edits(Platform& platform);

    // The actions of window 1 on an open video or GIF: 0 close and show it in
    // the library, 1 copy the file, 2 share, 3 close, 4 nothing.
    void run_editor_action(Platform& platform, uint8_t code);

    // The four chords no preset may take: the recording keys and the chords
    // registered for them.
    presets::FixedChords fixed_chords() const;

    // Registers preset hot keys through the platform.
    static presets::Registrar preset_hotkeys(Platform& platform);

    // The folder that receives new recordings: the custom folder while it is
    // valid, else "Recordings" in the support folder.
    std::string recordings_folder() const;

    static std::array<KeyChord, 2> default_recording_keys();
    static int64_t system_wall_clock_ms();
};
