// Presets: named, ready-made captures with an optional global hot key each,
// stored as "preset" lines in settings.txt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/prefs/hotkeys.hpp"

enum class PresetKind : uint8_t { Picture = 0, Scroll = 1, Video = 2, Gif = 3, Text = 4 };

struct PresetSize {
    int32_t w = 0;
    int32_t h = 0;
    friend bool operator==(const PresetSize&, const PresetSize&) = default;
};

struct Preset {
    std::string name;
    std::optional<PresetSize> size;  // Picture presets only
    bool countdown = false;
    PresetKind kind = PresetKind::Picture;
    std::optional<KeyChord> key;

    friend bool operator==(const Preset&, const Preset&) = default;
};

namespace presets {

inline constexpr size_t max_presets = 5;
inline constexpr uint32_t countdown_ms = 3000;

// The chords that no preset may take besides each other's: the two recording
// keys and the two that are registered for them.
struct FixedChords {
    std::optional<KeyChord> recording_keys[2];
    std::optional<KeyChord> registered_recording_keys[2];
};

// Registers a chord as preset hot key `index` (an absent chord unregisters);
// answers whether the system took it.
using Registrar = std::function<bool(size_t index, const std::optional<KeyChord>& chord)>;

// A fixed capture size must cover at least one pixel: an empty area would
// store a picture that cannot be read back.
bool is_valid_size(const PresetSize& size);

// "Picture", "Scroll", "Video", "GIF" or "Text".
std::string_view kind_word(PresetKind kind);

// "preset {kind} {countdown} {size} {key} {name}\n".
std::string format_line(const Preset& preset);

// Every valid preset line of a settings text, in file order.
std::vector<Preset> parse_line(std::string_view settings_text);

// Drops control characters, keeps at most 24 characters and trims white space.
std::string clean_name(std::string_view text);

std::string default_name(const std::optional<PresetSize>& size, bool countdown, PresetKind kind);
std::string unique_name(const std::vector<Preset>& presets, const std::optional<PresetSize>& size, bool countdown,
                        PresetKind kind);

// Whether a chord is already in use for preset `index`: by a recording key, by
// another preset's registered key, or as the reserved Cmd+Shift+S.
bool is_key_taken(const std::vector<std::optional<KeyChord>>& slots, size_t index, const KeyChord& chord,
                  const FixedChords& fixed);

// Sets the key of preset `index`: 0 refused (no such preset, or taken), 1 the
// system refused the hot key, 2 set.
uint8_t set_key(std::vector<Preset>& presets, std::vector<std::optional<KeyChord>>& slots, size_t index,
                const KeyChord& chord, const FixedChords& fixed, const Registrar& registrar);

// Removes preset `index` and moves the hot keys of the later presets down.
void remove(std::vector<Preset>& presets, std::vector<std::optional<KeyChord>>& slots, size_t index,
            const Registrar& registrar);

}  // namespace presets
