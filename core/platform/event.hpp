// One input event: what the shell hands to the core (kinds 0 to 11) or keeps for
// its own step (kinds 12 to 20).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/base/geom.hpp"
#include "core/prefs/hotkeys.hpp"

// What a capture takes: a picture, a scrolling page, a video or a GIF.
enum class CaptureKind : uint8_t { Image = 0, Scroll = 1, Video = 2, Gif = 3 };

enum class EventKind : uint8_t {
    PointerDown = 0,
    PointerMove = 1,
    PointerUp = 2,
    Scroll = 3,
    Key = 4,
    Text = 5,
    Resize = 6,
    Drop = 7,
    Theme = 8,
    Timer = 9,
    CloseRequest = 10,
    WindowState = 11,
    StartCapture = 12,
    RecordingKey = 13,
    PresetKey = 14,
    ThemeChanged = 15,
    MenuCommand = 16,
    AreaCapture = 17,
    StopRecording = 18,
    VideoRewritten = 19,
    SystemScreenshotKey = 20,
};

// Four modifier bytes, each 0 or 1. In an event from the platform the first is
// Control; in the core's copy of an event it is the primary modifier, which is
// Command on the Mac.
struct Mods {
    uint8_t primary = 0;
    uint8_t shift = 0;
    uint8_t option = 0;
    uint8_t command = 0;
    friend bool operator==(const Mods&, const Mods&) = default;
};

struct PointerPayload {
    float x = 0.0f;  // pixels from the top-left of the view, y down
    float y = 0.0f;
    Mods mods;
    friend bool operator==(const PointerPayload&, const PointerPayload&) = default;
};

struct ScrollPayload {
    float x = 0.0f;
    float y = 0.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    Mods mods;
    friend bool operator==(const ScrollPayload&, const ScrollPayload&) = default;
};

struct KeyPayload {
    Key key;
    Mods mods;
    friend bool operator==(const KeyPayload&, const KeyPayload&) = default;
};

struct SizePayload {
    uint32_t width = 0;  // pixels
    uint32_t height = 0;
    float scale = 1.0f;  // pixels per point
    friend bool operator==(const SizePayload&, const SizePayload&) = default;
};

struct AreaPayload {
    Rect area;
    CaptureKind kind = CaptureKind::Image;
    friend bool operator==(const AreaPayload&, const AreaPayload&) = default;
};

// Text of Text and VideoRewritten events; file paths of Drop events; the preset
// index of PresetKey; the symbolic hot-key number of SystemScreenshotKey.
using TextPayload = std::string;
using PathsPayload = std::vector<std::string>;
using IndexPayload = uint64_t;
using NumberPayload = uint32_t;

using EventPayload = std::variant<std::monostate, PointerPayload, ScrollPayload, KeyPayload, TextPayload, SizePayload,
                                  PathsPayload, AreaPayload, IndexPayload, NumberPayload>;

struct Event {
    EventKind kind = EventKind::Timer;
    uint8_t sub = 0;  // button, key-down flag, dark flag, maximised flag, capture key or menu code
    uint8_t aux = 0;  // MenuCommand: the preset index
    EventPayload payload;
    uint64_t slot = 0;  // window slot; the timer index for Timer

    friend bool operator==(const Event&, const Event&) = default;

    const PointerPayload* pointer() const { return std::get_if<PointerPayload>(&payload); }
    const ScrollPayload* scroll() const { return std::get_if<ScrollPayload>(&payload); }
    const KeyPayload* key() const { return std::get_if<KeyPayload>(&payload); }
    const TextPayload* text() const { return std::get_if<TextPayload>(&payload); }
    const SizePayload* size() const { return std::get_if<SizePayload>(&payload); }
    const PathsPayload* paths() const { return std::get_if<PathsPayload>(&payload); }
    const AreaPayload* area() const { return std::get_if<AreaPayload>(&payload); }

    // Makers of each kind, as the shell and tests build them.
    static Event pointer_down(uint64_t slot, float x, float y, uint8_t button = 0, Mods mods = {});
    static Event pointer_move(uint64_t slot, float x, float y, Mods mods = {});
    static Event pointer_up(uint64_t slot, float x, float y, uint8_t button = 0, Mods mods = {});
    static Event scroll_by(uint64_t slot, float x, float y, float dx, float dy, Mods mods = {});
    static Event key_press(uint64_t slot, Key key, bool down = true, Mods mods = {});
    static Event text_input(uint64_t slot, std::string text);
    static Event resize(uint64_t slot, uint32_t width, uint32_t height, float scale);
    static Event drop(uint64_t slot, std::vector<std::string> paths);
    static Event theme(bool dark);
    static Event timer(uint64_t index);
    static Event close_request(uint64_t slot);
    static Event window_state(uint64_t slot, bool maximised);
    static Event of_kind(EventKind kind, uint8_t sub = 0);
    static Event preset_key(uint64_t index);
    static Event menu_command(uint8_t code, uint8_t preset = 0);
    static Event area_capture(CaptureKind kind, Rect area);
    static Event video_rewritten(std::string path);
    static Event system_screenshot_key(uint32_t number);
};
