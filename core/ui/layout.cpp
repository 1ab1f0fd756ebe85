/*
 * Works out the rectangles, ids and labels of several screens' buttons from an area and a scale,
 * and keeps no state between calls. equal_row and measured_row centre one row each, the first with
 * a fixed width and the second with widths taken from the labels. The screen layouts stack rows
 * downwards from a computed top. The timer page's rectangles are counted from timer_choices, so
 * choices and rectangles pair up by index.
 */
#include "core/ui/layout.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/num.hpp"
#include "core/base/utf8.hpp"
#include "core/raster/font.hpp"
#include "core/ui/ui_px.hpp"

namespace {

// Sums of lengths are taken in 64 bits so that huge areas cannot overflow;
// only the final positions are cut back to 32 bits.
using ui_px::to_i32;

Rect make_rect(int64_t x, int64_t y, int64_t w, int64_t h) { return Rect{to_i32(x), to_i32(y), to_i32(w), to_i32(h)}; }

}  // namespace

namespace screens {

std::vector<Rect> equal_row(Rect container, int32_t n, int32_t width, int32_t height, int32_t gap) {
    std::vector<Rect> out;
    if (n < 1) return out;
    const int64_t gaps = n < 2 ? 0 : int64_t{n - 1} * gap;
    // Three buttons of 100 with gaps of 10 take 320, so in a container 400 wide at x = 0 they
    // start at 40, 150 and 260. A row wider than the container makes the remainder negative and
    // sticks out on both sides.
    const int64_t x0 = container.x + (int64_t{container.w} - int64_t{n} * width - gaps) / 2;
    const int64_t y = container.y + (int64_t{container.h} - height) / 2;
    out.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) out.push_back(make_rect(x0 + i * (int64_t{width} + gap), y, width, height));
    return out;
}

int32_t measured_width(std::string_view label, float scale) {
    const float s = num::effective_scale(scale);
    const float text = font::embedded_font(FontId::Bold).text_width(label, 15.0f * s);
    return num::ceil_to<int32_t>(text + 68.0f * s);
}

std::vector<LabeledRect> measured_row(Rect container, std::span<const Choice> entries, int32_t gap, float scale) {
    std::vector<int64_t> widths;
    widths.reserve(entries.size());
    int64_t total = 0;
    for (const Choice& e : entries) {
        widths.push_back(measured_width(e.label, scale));
        total += widths.back();
    }
    // The size is unsigned, so for an empty list size minus 1 would wrap round to a huge gap
    // count.
    const int64_t gaps = entries.size() < 2 ? 0 : static_cast<int64_t>(entries.size() - 1) * gap;
    int64_t x = container.x + (int64_t{container.w} - total - gaps) / 2;
    std::vector<LabeledRect> out;
    out.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        out.push_back({entries[i].label, make_rect(x, container.y, widths[i], container.h), entries[i].id});
        x += widths[i] + gap;
    }
    return out;
}

// Counts the bytes that begin a character and cuts just before the character after the n-th, so a
// multi-byte character is never split. If the third character begins at byte 3, n = 2 keeps bytes
// 0 to 2. A text of n characters or fewer comes back whole.
std::string first_chars(std::string_view text, size_t n) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (utf8::is_continuation(text[i])) continue;
        if (seen == n) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

std::vector<std::string> key_caps(std::string_view text) {
    std::vector<std::string> caps;
    size_t start = 0;
    // The loop goes one step past the end so that the end closes the last piece as a separator
    // would; the index is tested first to keep text[i] in range.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '+' && text[i] != ' ' && text[i] != '\t') continue;
        if (i > start) caps.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    return caps;
}

std::vector<LabeledRect> layout_keys_screen(Rect area, float scale) {
    const int64_t card_w = num::units(220, scale);
    const int64_t card_h = num::units(160, scale);
    const int64_t gap = num::units(24, scale);
    const int64_t x1 = area.x + (int64_t{area.w} - (2 * card_w + gap)) / 2;
    // The middle of the cards lies one gap above the middle of the area: with a height of 600, a
    // gap of 24 and cards of 160, they run from 196 to 356.
    const int64_t y = area.y + int64_t{area.h} / 2 - gap - card_h / 2;

    const int64_t rw = measured_width("Reset", scale);
    const int64_t pw = measured_width("Presets", scale);
    const int64_t space = num::units(16, scale);
    const int64_t by = y + card_h + num::units(56, scale);
    const int64_t bh = num::units(44, scale);
    const int64_t rx = area.x + (int64_t{area.w} - (rw + space) - pw) / 2;

    return {
        {"", make_rect(x1, y, card_w, card_h), 1},
        {"", make_rect(x1 + card_w + gap, y, card_w, card_h), 2},
        {"Reset", make_rect(rx, by, rw, bh), 3},
        {"Presets", make_rect(rx + rw + space, by, pw, bh), 4},
    };
}

std::vector<LabeledRect> layout_settings_panel(Rect area, float scale) {
    auto r = [scale](float k) { return int64_t{num::units(k, scale)}; };
    // This must equal the steps taken below from `top` to the bottom of the last tiles, or the
    // block is no longer centred: 96 + 20 + 48 + 20 + 48 + 20 + 28 + 24 + 64 = 368 units.
    const int64_t content_h = 2 * (r(48) + r(20)) + r(20) + r(24) + r(96) + r(28) + r(64);
    // An area shorter than the content starts at its own top and lets the content run out below.
    const int64_t top = area.y + std::max<int64_t>(0, int64_t{area.h} - content_h) / 2;
    std::vector<LabeledRect> out;
    out.reserve(20);

    // Tiles are 140 units wide until five of them no longer fit beside the margins and gaps. At
    // one pixel per unit, a width of 500 leaves (500 - 32 - 48) / 5 = 84 for each, and the row
    // starts at 16.
    const int64_t cw = std::min(r(140), (int64_t{area.w} - r(32) - 4 * r(12)) / 5);
    const int64_t x0 = area.x + (int64_t{area.w} - 4 * r(12) - 5 * cw) / 2;
    const uint32_t tile_ids[5] = {10, 11, 12, 30, 31};
    for (int64_t i = 0; i < 5; ++i) out.push_back({"", make_rect(x0 + i * (cw + r(12)), top, cw, r(96)), tile_ids[i]});

    const int64_t y2 = top + r(96) + r(20);
    const Choice row2[] = {{40, "Keys"}, {41, "Presets"}, {42, "Save: Last used"}};
    for (auto& item : measured_row(make_rect(area.x, y2, area.w, r(48)), row2, to_i32(r(12)), scale))
        out.push_back(std::move(item));

    const int64_t y3 = y2 + r(48) + r(20);
    const Choice row3[] = {{20, "Open folder"}, {21, "Change"}, {22, "Reset"}, {23, "Keep 90 days"}};
    for (auto& item : measured_row(make_rect(area.x, y3, area.w, r(48)), row3, to_i32(r(12)), scale))
        out.push_back(std::move(item));

    // The same shrinking for eight tiles with seven gaps: a width of 500 gives (500 - 32 - 56) / 8
    // = 51 after rounding down.
    const int64_t t = std::min(r(72), (int64_t{area.w} - r(32) - 7 * r(8)) / 8);
    const int64_t y4 = y3 + r(48) + r(20) + r(28) + r(24);
    const int64_t tx0 = area.x + (int64_t{area.w} - 7 * r(8) - 8 * t) / 2;
    for (int64_t i = 0; i < 8; ++i)
        out.push_back({"", make_rect(tx0 + i * (t + r(8)), y4, t, r(64)), static_cast<uint32_t>(50 + i)});
    return out;
}

// Pages 1 and 2 give each choice the id of the page 0 button with the matching purpose, 34 or 39,
// so within those pages the id does not tell the choices apart; the position or the label does.
std::vector<Choice> timer_choices(uint8_t page) {
    switch (page) {
        case 0: return {{35, "In 3 s"}, {34, "Repeat"}, {39, "Set size"}};
        case 1:
            return {{34, fmt::format("{} s", 5)},
                    {34, fmt::format("{} s", 30)},
                    {34, fmt::format("{} min", 1)},
                    {34, fmt::format("{} min", 5)}};
        case 2:
            return {{39, fmt::format("{}x{}", 640, 480)},
                    {39, fmt::format("{}x{}", 1280, 720)},
                    {39, fmt::format("{}x{}", 1920, 1080)}};
        case 3: return {{23, "Stop"}};
        default: return {};
    }
}

std::vector<Rect> layout_timer_row(Rect area, uint8_t page, float scale) {
    const int64_t bh = num::units(96, scale);
    const Rect row = make_rect(area.x, area.y + int64_t{area.h} / 2 - bh / 2, area.w, bh);
    const auto count = static_cast<int32_t>(timer_choices(page).size());
    // A page without choices has a count of 0, for which equal_row returns an empty list.
    return equal_row(row, count, num::units(140, scale), to_i32(bh), num::units(16, scale));
}

}  // namespace screens

namespace presets_view {

uint32_t kind_button_id(PresetKind kind) {
    switch (kind) {
        case PresetKind::Picture: return 0;
        case PresetKind::Scroll: return 1;
        case PresetKind::Video: return 2;
        case PresetKind::Gif: return 3;
        case PresetKind::Text: return 44;
    }
    // Reached only by a value outside the enumerators; it then shares the id of Picture.
    return 0;
}

std::vector<screens::Choice> preset_row_buttons(uint8_t mode, size_t row, std::span<const Preset> presets,
                                                std::span<const std::optional<KeyChord>> key_slots, bool listening) {
    std::vector<screens::Choice> out;
    if (mode == 1) {
        if (row >= presets.size()) return out;
        const Preset& p = presets[row];
        std::string key_label = "Pick keys";
        // Listening takes precedence over a chord that is already set, so the button asks for keys
        // while a new one is awaited.
        if (listening) {
            key_label = "Press keys";
        } else if (row < key_slots.size() && key_slots[row]) {
            key_label = key_slots[row]->to_text(hotkeys::uses_command_key());
        }
        out.push_back({31, "Go"});
        out.push_back({kind_button_id(p.kind), std::string(presets::kind_word(p.kind))});
        out.push_back({42, std::move(key_label)});
        out.push_back({21, "Remove"});
        return out;
    }
    for (const Preset& p : presets) {
        // 12 characters are shown whole, while 13 become the first 10 and two dots, so a label
        // never has more than 12.
        std::string label =
            utf8::scalar_count(p.name) >= 13 ? fmt::format("{}..", screens::first_chars(p.name, 10)) : p.name;
        out.push_back({kind_button_id(p.kind), std::move(label)});
    }
    // With four presets Save is the fifth button; from five presets on it is gone.
    if (presets.size() <= 4) out.push_back({19, "Save"});
    return out;
}

}  // namespace presets_view
