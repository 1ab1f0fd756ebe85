/*
 * Turns the editor state into rectangles and points in plain functions that keep nothing between
 * calls. The layout starts from the bottom bar's top edge: layout_bar sizes the tool column down
 * to it, canvas_area takes what is left beside that column, tray_items tiles that area, and
 * hover_items gathers the results with the bar items into one list. A second group finds the
 * points of a mark that can be grabbed. Only fit_view writes to the state, storing a zoom and
 * offset worked out from the same column.
 */
#include "core/editor/editor_view.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_bar.hpp"
#include "core/editor/editor_extras.hpp"
#include "core/editor/effects_panel.hpp"

namespace editor_view {
namespace {

int32_t u(float n, float scale) { return num::units(n, scale); }

size_t button_count(const EditorState& state) { return tool_count + (state.text_button ? 1 : 0); }

editor_bar::BarRows rows_of(const EditorState& state) {
    return editor_bar::layout_rows(state.window_w, state.window_h, state.picked_color.has_value(), state.scale);
}

// Decides between one and two button columns by the height each button would get. Taking units at
// scale 1 as pixels, top 40 and bottom 800 leave 744: 19 buttons get 39 each and stay in one
// column, while a 20th brings the share down to 37 and forces two.
bool one_column(const EditorState& state, int32_t bottom) {
    const int64_t n = static_cast<int64_t>(button_count(state));
    const int64_t per = (int64_t{bottom} - (int64_t{state.top} + 2 * u(8, state.scale))) / n;
    return per >= u(38, state.scale);
}

// Pairs each item with the grid cell of the same index, so item order is screen order. tray_grid
// has to return at least one rectangle per item, as nothing checks it here.
std::vector<LabeledRect> tiles_of(Rect area, float scale, std::span<const std::pair<uint32_t, std::string_view>> items) {
    const auto rects = effects_panel::tray_grid(area, items.size(), scale);
    std::vector<LabeledRect> out;
    for (size_t i = 0; i < items.size(); ++i) out.push_back({std::string(items[i].second), rects[i], items[i].first});
    return out;
}

}  // namespace

Rect layout_bar(const EditorState& state) {
    const int32_t bottom = rows_of(state).whole.y;
    int32_t width = u(96, state.scale);
    // Two columns are only as wide as their longest label needs; one column keeps the fixed 96
    // units.
    if (!one_column(state, bottom)) {
        const float s = num::effective_scale(state.scale);
        float widest = 0;
        const auto measure = [&](std::string_view label) {
            const float w = editor_render::measure_text(label, 13 * s);
            // A NaN width is skipped so that it can't reach the integer conversion below.
            if (!std::isnan(w)) widest = std::max(widest, w);
        };
        for (std::string_view label : TOOL_LABELS) measure(label);
        if (state.text_button) measure(TEXT_BUTTON_LABEL);
        // Two cells plus three gaps of 8 units. With a widest label of 50 at scale 1, a cell is 66
        // and the column 156; tool_buttons undoes the same sum, (156 - 24) / 2, to get 66 back.
        // Change both together.
        width = num::clamp_to<int32_t>(2 * int64_t{num::ceil_to<int32_t>(16 * s + widest)} + 3 * int64_t{u(8, s)});
    }
    return {0, state.top, width, num::clamp_to<int32_t>(int64_t{bottom} - state.top)};
}

std::vector<LabeledRect> tool_buttons(const EditorState& state) {
    const Rect bar = layout_bar(state);
    const float s = state.scale;
    const int32_t e = u(8, s);
    const size_t n = button_count(state);
    // Adding the height back to the top gives the bottom edge layout_bar used, so both reach the
    // same column choice.
    const bool one = one_column(state, bar.y + bar.h);
    const int32_t k = one ? 1 : 2;
    // Two columns need the button count halved and rounded up: 20 / 2 is 10 rows for 19 buttons,
    // and 21 / 2 is still 10 once the text button fills the last cell.
    const int32_t rows = one ? static_cast<int32_t>(n) : static_cast<int32_t>((20 + (state.text_button ? 1 : 0)) / 2);
    // Rows share the height left after the top and bottom gaps but stay between 16 and 64 units. A
    // 600 pixel bar with 10 rows at scale 1 gives (600 - 16) / 10 = 58.
    const int32_t ch = std::clamp((bar.h - 2 * e) / rows, u(16, s), u(64, s));
    const int32_t cw = (bar.w - (k + 1) * e) / k;
    std::vector<LabeledRect> out;
    for (size_t i = 0; i < n; ++i) {
        const int32_t col = static_cast<int32_t>(i) % k, row = static_cast<int32_t>(i) / k;
        // Rows are ch apart, but each button is 2 units shorter, which leaves the gap between
        // neighbours.
        const Rect r{e + col * (cw + e), bar.y + e + row * ch, cw, ch - u(2, s)};
        if (i < tool_count)
            out.push_back({std::string(TOOL_TIPS[i]), r, static_cast<uint32_t>(100 + i)});
        else
            out.push_back({std::string(TEXT_BUTTON_TIP), r, 310});
    }
    return out;
}

Rect canvas_area(const EditorState& state) {
    const Rect bar = layout_bar(state);
    const int64_t x = int64_t{bar.x} + bar.w;
    // fit_view reserves the same 148 units for the open strip; the two must agree or the fitted
    // picture won't be centred in this area.
    const int64_t side = state.strip_open ? u(148, state.scale) : 0;
    return {num::clamp_to<int32_t>(x), bar.y, num::clamp_to<int32_t>(std::max<int64_t>(0, state.window_w - x - side)),
            std::max(0, bar.h)};
}

// The first condition that holds wins, so an open tray hides those tested after it, and trays
// opened by a flag come before the tiles that depend on the current tool. The order of the tests
// matters if several flags are set at once.
std::vector<LabeledRect> tray_items(const EditorState& state) {
    using Item = std::pair<uint32_t, std::string_view>;
    const Rect area = canvas_area(state);
    const float s = state.scale;
    if (state.save_tray) {
        constexpr std::array<Item, 4> items = {{{480, "Sharp picture, see-through kept"},
                                                {481, "Small file for photos"},
                                                {482, "One page document"},
                                                {483, "Small sharp file for the web"}}};
        return tiles_of(area, s, items);
    }
    if (state.turn_tray) {
        std::array<Item, 4> items;
        for (size_t i = 0; i < 4; ++i) items[i] = {editor_extras::TURN_ROWS[i].id, editor_extras::TURN_ROWS[i].tip};
        return tiles_of(area, s, items);
    }
    if (state.margin_tray) {
        std::array<Item, 4> items;
        for (size_t i = 0; i < 4; ++i) items[i] = {editor_extras::SPACE_ROWS[i].id, editor_extras::SPACE_ROWS[i].tip};
        return tiles_of(area, s, items);
    }
    if (state.text_tray) {
        constexpr std::array<Item, 2> items = {
            {{460, "Copy the words in the picture"}, {461, "Cover emails, phone and card numbers"}}};
        return tiles_of(area, s, items);
    }
    if (state.look_tray) {
        constexpr std::array<Item, 7> items = {{{400, "Line around the picture"},
                                                {401, "Soft shadow under it"},
                                                {402, "Round the corners"},
                                                {403, "Ripped paper edge"},
                                                {410, "Make the picture bigger or smaller"},
                                                {470, "Turn or mirror the picture"},
                                                {490, "Add space around the picture"}}};
        return tiles_of(area, s, items);
    }
    if (state.resize_tray) return effects_panel::resize_tiles(area, s, state.resize_focus);
    if (state.tool == Tool::Stamp) return effects_panel::stamp_tiles(area, s);
    // Arranging needs another mark to arrange against, hence at least two, and the tiles stay away
    // while text is being edited.
    if (state.tool == Tool::Select && state.selection && !state.text_edit && state.doc.marks.size() >= 2)
        return effects_panel::arrange_tiles(area, s);
    return {};
}

std::vector<LabeledRect> hover_items(const EditorState& state) {
    const float s = state.scale;
    const editor_bar::BarRows rows = rows_of(state);
    std::vector<LabeledRect> out = tool_buttons(state);
    // Takes its list by value so the labels can be moved out rather than copied.
    const auto append = [&](std::vector<LabeledRect> more) {
        for (LabeledRect& item : more) out.push_back(std::move(item));
    };
    append(editor_bar::left_buttons(rows, s));
    append(tray_items(state));
    const editor_bar::CentreGroup g = editor_bar::centre_group(rows, s, state.saved_looks.size());
    for (uint32_t i = 0; i < 8; ++i) out.push_back({"Color", g.swatches[i], 200 + i});
    out.push_back({"Keep this color and size", g.keep, 600});
    // Saved looks are numbered upward from 601, right after the keep button's 600, so the id minus
    // 601 is the index of the look.
    for (size_t i = 0; i < g.looks.size(); ++i)
        out.push_back({"Use this saved look", g.looks[i], static_cast<uint32_t>(601 + i)});
    if (g.picked) out.push_back({"Picked color", *g.picked, 308});
    out.push_back({"Take a color from the image", g.eyedropper, 307});
    out.push_back({"Size", g.size, 300});
    append(editor_bar::right_buttons(rows, s));
    return out;
}

std::string cmd_labels(const HoverTip& tip) {
    std::string out = tip.label;
    if (!tip.command_labels) return out;
    constexpr std::string_view from = "Ctrl+", to = "Cmd+";
    // The search resumes just after the inserted text, because the string got one character
    // shorter. "Ctrl+C or Ctrl+V" becomes "Cmd+C or Ctrl+V", and the next search starts at 4 and
    // finds the second match at 9.
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
        out.replace(at, from.size(), to);
    return out;
}

// Even indices are corners and odd ones edge midpoints; handle_points relies on this order.
// Converting to float before halving keeps half pixels, so a width of 5 puts the midpoint at 2.5.
std::array<Point, 8> rect_points(const Rect& r) {
    const float x = static_cast<float>(r.x), y = static_cast<float>(r.y);
    const float w = static_cast<float>(r.w), h = static_cast<float>(r.h);
    return {{{x, y}, {x + w / 2, y}, {x + w, y}, {x + w, y + h / 2}, {x + w, y + h}, {x + w / 2, y + h}, {x, y + h},
             {x, y + h / 2}}};
}

namespace {

// The rect whose eight points are a mark's anchors, when it has them.
std::optional<Rect> anchor_rect(const Mark& m, MeasureFn measure, bool* from_bounds) {
    *from_bounds = false;
    switch (m.kind()) {
        case Mark::Kind::Arrow:
        case Mark::Kind::Line:
            return std::nullopt;
        case Mark::Kind::Box: return m.as<Mark::Box>()->rect;
        case Mark::Kind::Ellipse: return m.as<Mark::Ellipse>()->rect;
        case Mark::Kind::Blur: return m.as<Mark::Blur>()->rect;
        case Mark::Kind::Pixelate: return m.as<Mark::Pixelate>()->rect;
        case Mark::Kind::Spotlight: return m.as<Mark::Spotlight>()->rect;
        case Mark::Kind::Magnify: return m.as<Mark::Magnify>()->rect;
        // Kinds without a rectangle of their own are measured, and the flag tells handle_points to
        // push their handles outward. A newly added kind lands here unless it gets its own case.
        default:
            *from_bounds = true;
            return Mark::bounds(m, measure);
    }
}

}  // namespace

std::vector<Point> anchor_points(const EditorState& state, size_t index) {
    if (index >= state.doc.marks.size()) return {};
    const Mark& m = state.doc.marks[index];
    // Arrow and Line must be dealt with before the call below, since anchor_rect returns nothing
    // for them and its result is dereferenced unchecked.
    if (const auto* a = m.as<Mark::Arrow>()) return {{a->x1, a->y1}, {a->x2, a->y2}};
    if (const auto* l = m.as<Mark::Line>()) return {{l->x1, l->y1}, {l->x2, l->y2}};
    bool from_bounds = false;
    const auto pts = rect_points(*anchor_rect(m, state.measure_text, &from_bounds));
    return {pts.begin(), pts.end()};
}

std::vector<Point> handle_points(const EditorState& state, size_t index, float margin) {
    std::vector<Point> pts = anchor_points(state, index);
    // Line ends and the empty result for an index past the end pass through unmoved.
    if (pts.size() != 8) return pts;
    bool from_bounds = false;
    // Called again only for the flag; the rectangle is already in pts.
    anchor_rect(state.doc.marks[index], state.measure_text, &from_bounds);
    if (!from_bounds) return pts;
    // Outward directions in the same clockwise order as rect_points. With a margin of 4, a
    // top-left corner at (10, 10) moves to (6, 6), while the top midpoint moves only upward.
    constexpr std::array<std::pair<float, float>, 8> out = {
        {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}}};
    for (size_t i = 0; i < 8; ++i) {
        pts[i].x += out[i].first * margin;
        pts[i].y += out[i].second * margin;
    }
    return pts;
}

}  // namespace editor_view

namespace editor {

// Centres the crop, or the whole canvas without one, in the free area with a 24 unit margin. If
// the area or the picture has no size, the view falls back to zoom 1 at offset 0 and still counts
// as fitted.
void fit_view(EditorState& state) {
    const float s = state.scale;
    const Rect bar = editor_view::layout_bar(state);
    const int64_t left = int64_t{bar.x} + bar.w;
    const int64_t top = bar.y;
    const int64_t strip = state.strip_open ? num::units(148, s) : 0;
    const int64_t m = num::units(24, s);
    // The margins come off after the clamp, so a small window can make this negative; the check
    // before the division catches that.
    const int64_t aw = std::max<int64_t>(int64_t{state.window_w} - left - strip, 0) - 2 * m;
    const int64_t ah = std::max<int64_t>(bar.h, 0) - 2 * m;
    const Rect c = state.doc.crop ? *state.doc.crop : EditDocument::canvas_rect(state.doc, state.measure_text);
    float z = 1.0f, ox = 0.0f, oy = 0.0f;
    if (c.w > 0 && c.h > 0 && aw > 0 && ah > 0) {
        const float fw = static_cast<float>(aw), fh = static_cast<float>(ah);
        // The cap of 1 means small pictures are never enlarged. A 1600 by 900 picture in 800 by
        // 600 gets min(0.5, 0.67, 1) = 0.5.
        z = std::min({fw / static_cast<float>(c.w), fh / static_cast<float>(c.h), 1.0f});
        // Half the spare width, plus the area's left edge, minus the scaled origin of the shown
        // rectangle, so a crop starting at x = 100 is pulled back by 50 at zoom 0.5. Rounding
        // keeps the offset on whole pixels.
        ox = num::round_half_away((fw - static_cast<float>(c.w) * z) / 2 + static_cast<float>(left + m) -
                                  z * static_cast<float>(c.x));
        oy = num::round_half_away((fh - static_cast<float>(c.h) * z) / 2 + static_cast<float>(top + m) -
                                  z * static_cast<float>(c.y));
    }
    state.zoom = z;
    state.offset_x = ox;
    state.offset_y = oy;
    state.fitted = true;
}

}  // namespace editor
