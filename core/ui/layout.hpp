// Layouts of the main window's screens other than the library: the shared
// button rows, the keys screen, the settings panel, the timed-shots rows and
// the presets screen's buttons. Drawing and hit testing use the same lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/geom.hpp"
#include "core/prefs/hotkeys.hpp"
#include "core/prefs/presets.hpp"
#include "core/widgets/labeled_rect.hpp"

namespace screens {

// One button of a row: its id and label.
struct Choice {
    uint32_t id = 0;
    std::string label;

    friend bool operator==(const Choice&, const Choice&) = default;
};

// n buttons of one size, centred in the container with the given gap.
std::vector<Rect> equal_row(Rect container, int32_t n, int32_t width, int32_t height, int32_t gap);

// The width of a text button: its label in the Bold font at 15 units plus 68
// units, rounded up as one sum.
int32_t measured_width(std::string_view label, float scale);

// Buttons as wide as their labels, as high as the container, centred in it.
std::vector<LabeledRect> measured_row(Rect container, std::span<const Choice> entries, int32_t gap, float scale);

// The first n characters (Unicode scalar values) of a text.
std::string first_chars(std::string_view text, size_t n);

// "Cmd+Shift+4" -> "Cmd", "Shift", "4"; blanks split too, empty pieces go.
std::vector<std::string> key_caps(std::string_view text);

// Start card (1), stop card (2), "Reset" (3), "Presets" (4).
std::vector<LabeledRect> layout_keys_screen(Rect area, float scale);

// Twenty items: theme cards 10..12, 30, 31; buttons 40..42; buttons 20..23;
// quick-tool tiles 50..57.
std::vector<LabeledRect> layout_settings_panel(Rect area, float scale);

// The choices of a timed-shots page (0 to 3); other pages have none.
std::vector<Choice> timer_choices(uint8_t page);

// The rectangles of the page's choices, one per choice, in a centred row.
std::vector<Rect> layout_timer_row(Rect area, uint8_t page, float scale);

}  // namespace screens

namespace presets_view {

// The id of a preset kind's button: 0..3 for Picture..GIF, 44 for Text.
uint32_t kind_button_id(PresetKind kind);

// Mode 1: the buttons of preset `row` ("Go", kind, keys, "Remove"); any other
// mode: one button per preset, then "Save" while another preset fits.
std::vector<screens::Choice> preset_row_buttons(uint8_t mode, size_t row, std::span<const Preset> presets,
                                                std::span<const std::optional<KeyChord>> key_slots, bool listening);

}  // namespace presets_view
