/*
 * Turns the overlay's state into a flat list of pieces, each a key saying what it shows and a
 * rectangle for the pixels it may touch. layout_frame asks the options_row, quick and overlay
 * helpers where an element sits, widens that rectangle by what its shadow or soft edge needs, and
 * appends it if it has any pixels. The state is only read. An element whose look can change while
 * its rectangle stays put must carry that change in its key, or two layouts would compare as equal
 * there.
 */
#include "core/ui/overlay/frame.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "core/base/utf8.hpp"
#include "core/raster/font.hpp"
#include "core/ui/layout.hpp"
#include "core/ui/overlay/layout.hpp"
#include "core/ui/overlay/overlay.hpp"
#include "core/widgets/widgets.hpp"

namespace {

// Works in 64 bits and clamps each field, so a rectangle near the int32 limits is cut off instead
// of overflowing. Growing {10, 10, 20, 20} by 2 gives {8, 8, 24, 24}.
Rect grow(Rect r, int32_t n) {
    return {num::clamp_to<int32_t>(int64_t{r.x} - n), num::clamp_to<int32_t>(int64_t{r.y} - n),
            num::clamp_to<int32_t>(int64_t{r.w} + 2 * int64_t{n}), num::clamp_to<int32_t>(int64_t{r.h} + 2 * int64_t{n})};
}

// An empty rectangle still counts by its corner and is not skipped. The far edges are added in 64
// bits because x + w may not fit in 32.
Rect bounding(Rect a, Rect b) {
    const int64_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int64_t x1 = std::max(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
    const int64_t y1 = std::max(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
    return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), num::clamp_to<int32_t>(x1 - x0),
            num::clamp_to<int32_t>(y1 - y0)};
}

// The lower bound is applied last and so wins when hi is below lo: something too big for its area
// starts at the area's near edge.
int32_t clamp_pos(int64_t v, int64_t lo, int64_t hi) { return num::clamp_to<int32_t>(std::max(lo, std::min(v, hi))); }

// Rectangles without a pixel are dropped here, so callers pass what they computed without checking
// it.
void add(std::vector<OverlayPiece>& pieces, std::string key, Rect r, PieceKind kind, PieceRun run = PieceRun::None) {
    if (r.w >= 1 && r.h >= 1) pieces.push_back({std::move(key), r, kind, run});
}

// A piece's key names what it shows, so that two layouts whose pieces have
// equal keys and rectangles look the same there.
std::string pointer_state(const OverlayState& state) {
    const auto id = [](const std::optional<uint32_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    // A dash stands for no item, which keeps that case apart from any item number.
    return " hover " + id(state.tip.hovered) + " press " + id(state.tip.pressed_item) + " kind " +
           std::to_string(static_cast<int>(state.kind));
}

// Splits the frame into four edges and four corner squares, so that resizing touches only the ends
// of a long edge. At scale 1, t is 7 and side is 22, a band reaching 11 pixels to either side of
// the frame line. The edges start t in from the corners and so overlap the squares by 4 pixels.
void add_frame(std::vector<OverlayPiece>& pieces, Rect r, float s, bool handles) {
    const int32_t t = num::ceil_to<int32_t>(std::max(7.0f * s, 2.0f * std::max(2.0f * s, 1.0f)));
    const int32_t side = 2 * t + 8;
    const int64_t x = r.x, y = r.y, w = r.w, h = r.h;
    const auto rect = [](int64_t rx, int64_t ry, int64_t rw, int64_t rh) {
        return Rect{num::clamp_to<int32_t>(rx), num::clamp_to<int32_t>(ry), num::clamp_to<int32_t>(rw),
                    num::clamp_to<int32_t>(rh)};
    };
    // A short side needs no edge piece: at scale 1 this skips widths up to 18, where the two
    // 22-pixel corner squares already overlap.
    if (w - 2 * t - 4 > 0) {
        add(pieces, "frame top", rect(x + t, y - t - 4, w - 2 * t, side), PieceKind::Frame, PieceRun::Across);
        add(pieces, "frame bottom", rect(x + t, y + h - t - 4, w - 2 * t, side), PieceKind::Frame, PieceRun::Across);
    }
    if (h - 2 * t - 4 > 0) {
        add(pieces, "frame left", rect(x - t - 4, y + t, side, h - 2 * t), PieceKind::Frame, PieceRun::Down);
        add(pieces, "frame right", rect(x + w - t - 4, y + t, side, h - 2 * t), PieceKind::Frame, PieceRun::Down);
    }
    const auto square = [&](int64_t cx, int64_t cy) { return rect(cx - t - 4, cy - t - 4, side, side); };
    for (const auto& [cx, cy] : {std::pair{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}})
        add(pieces, "frame corner", square(cx, cy), PieceKind::Frame);
    if (!handles) return;
    const float fx = static_cast<float>(r.x), fy = static_cast<float>(r.y);
    const float fw = static_cast<float>(r.w), fh = static_cast<float>(r.h);
    const std::pair<float, float> points[] = {{fx, fy},           {fx + fw / 2, fy},      {fx + fw, fy},
                                              {fx + fw, fy + fh / 2}, {fx + fw, fy + fh}, {fx + fw / 2, fy + fh},
                                              {fx, fy + fh},      {fx, fy + fh / 2}};
    // A handle's circle sits on the exact middle of a side, which moves by
    // half a pixel while the whole part of its place stays put: a handle off
    // the pixel grid has a square one wider or taller, so the move changes it.
    for (const auto& [px, py] : points) {
        // With x = 10 and w = 5 the middle is 12.5, so at scale 1 the square is 23 wide instead of
        // 22.
        Rect r = square(num::saturate<int32_t>(px), num::saturate<int32_t>(py));
        r.w += px != std::trunc(px) ? 1 : 0;
        r.h += py != std::trunc(py) ? 1 : 0;
        add(pieces, "handle", r, PieceKind::Frame);
    }
}

// The recording-options bar shows the options, the pointer and the level step.
std::string rec_key(const OverlayState& state) {
    const RecOptions& r = state.rec;
    std::string key = "recording options";
    for (bool b : {r.mic, r.system_audio, r.webcam, r.cursor, r.countdown, r.quality == RecQuality::Smooth60})
        key += b ? " 1" : " 0";
    // The level is keyed in thousandths, so 0.5 and 0.5001 both give 500 and count as the same
    // picture. No level adds nothing, which differs from a level of 0.
    if (state.mic_level)
        key += " level " + std::to_string(num::round_to<int32_t>(std::clamp(*state.mic_level, 0.0f, 1.0f) * 1000.0f));
    return key + pointer_state(state);
}

}  // namespace

namespace draw {

// With units of one pixel the badge is 26 high with a gap of 8. A selection at y = 100 puts it at
// 66; one at y = 20 on a screen starting at 0 would give -14, so it goes inside at 28.
Rect size_badge_rect(const OverlayState& state, Rect sel) {
    const float s = state.scale;
    const std::string text = std::to_string(sel.w) + " x " + std::to_string(sel.h);
    const float tw = font::embedded_font(FontId::Bold).text_width(text, 13.0f * s);
    const int32_t W = num::saturate<int32_t>(tw + 20.0f * s);
    const int32_t H = num::units(26, s), g = num::units(8, s);
    const Rect area = layout::screen_for_rect(state, sel);
    // Capping the size to the screen keeps the upper bounds below from falling under the lower
    // ones.
    const int32_t width = std::min(area.w, W), height = std::min(area.h, H);
    const int32_t x = clamp_pos(sel.x, area.x, int64_t{area.x} + area.w - width);
    int64_t y = int64_t{sel.y} - H - g;
    if (y < area.y) y = int64_t{sel.y} + g;
    return {x, clamp_pos(y, area.y, int64_t{area.y} + area.h - height), width, height};
}

// The square is 15 cells of c pixels and sits right of and below the pointer, flipping per axis
// when it would leave the screen. With units of one pixel, side is 120 and o is 24: on a 1920-wide
// screen a pointer at x = 1850 would end at 1994, so X becomes 1706. The strip counts towards the
// vertical fit but is not part of the returned square.
Rect loupe_rect(Rect area, float x, float y, float s) {
    const int32_t c = std::max(num::units(8, s), 1);
    const int32_t side = 15 * c, strip = num::units(30, s), o = num::units(24, s);
    const int64_t ix = num::saturate<int32_t>(x), iy = num::saturate<int32_t>(y);
    const int32_t w = std::min(area.w, side), h = std::min(area.h, side + strip);
    const int64_t X = ix + o + side <= int64_t{area.x} + area.w ? ix + o : ix - o - side;
    const int64_t Y = iy + o + side + strip <= int64_t{area.y} + area.h ? iy + o : iy - o - side - strip;
    return {clamp_pos(X, area.x, int64_t{area.x} + area.w - w), clamp_pos(Y, area.y, int64_t{area.y} + area.h - h),
            side, side};
}

std::optional<std::pair<Rect, std::string>> device_label(const OverlayState& state) {
    // 21 is the microphone picker and 24 the camera picker, which bar_slots adds only when there
    // are two or more devices to choose from.
    if (!state.tip.hovered || (*state.tip.hovered != 21 && *state.tip.hovered != 24)) return std::nullopt;
    const std::optional<Rect> bar = options_row::rec_bar_rect(state);
    if (!bar) return std::nullopt;
    const float s = state.scale;
    const std::optional<std::string>& device = *state.tip.hovered == 21 ? state.rec.mic_device : state.rec.webcam_device;
    std::string name = device.value_or("Default");
    // Length is counted in code points, not bytes. A name of 41 becomes 38 plus two dots, so the
    // result is never longer than 40.
    if (utf8::scalar_count(name) > 40) name = screens::first_chars(name, 38) + "..";
    const int32_t tw = num::saturate<int32_t>(font::embedded_font(FontId::Regular).text_width(name, 15.0f * s));
    const int32_t W = tw + num::units(24, s), H = num::units(30, s), g = num::units(6, s);
    const Rect area = layout::screen_for_rect(state, *bar);
    const int32_t width = std::min(area.w, W), height = std::min(area.h, H);
    // Lines the label's right edge up with the bar's, unless the screen edge pushes it.
    const int32_t x = clamp_pos(int64_t{bar->x} + bar->w - W, area.x, int64_t{area.x} + area.w - width);
    const int32_t y = clamp_pos(int64_t{bar->y} - H - g, area.y, int64_t{area.y} + area.h - height);
    return std::pair{Rect{x, y, width, height}, std::move(name)};
}

// Joins the card with a wide shadow, inset and moved down, and a tight one just below it. With
// units of one pixel the reach is 44 to the left and right, 14 above and 74 below the card. Too
// small a reach would leave shadow pixels outside the piece's rectangle.
Rect card_reach(Rect c, float s) {
    const int32_t inset = num::units(20, s);
    const int32_t b = std::max(num::units(30, s), 1), b2 = std::max(num::units(2, s), 1);
    const Rect large =
        grow({c.x + inset, c.y + inset + num::units(30, s), c.w - 2 * inset, c.h - 2 * inset}, 2 * b + 2);
    const Rect small = grow({c.x, c.y + num::units(2, s), c.w, c.h}, 2 * b2 + 2);
    return grow(bounding(bounding(c, large), small), 2);
}

// A running countdown suppresses the options row, take bar and tip here, while the recording bar,
// its device label and the quick panel drop out inside their own rectangle functions. The target
// frame, size badge and camera bubble can remain.
OverlayFrame layout_frame(const OverlayState& state, const Palette& palette, uint32_t width, uint32_t height) {
    OverlayFrame frame;
    frame.palette = palette;
    frame.scale = state.scale;
    frame.width = width;
    frame.height = height;
    frame.target = overlay::pick_under_pointer(state);
    const float s = state.scale;
    const bool counting = state.countdown_start.has_value();
    auto& pieces = frame.pieces;

    if (const auto& r = frame.target) {
        add_frame(pieces, *r, s, state.phase == DragPhase::Dragging || state.phase == DragPhase::Selected);
        // The size is in the key because two selections can share a badge rectangle and still show
        // different numbers.
        add(pieces, "size badge " + std::to_string(r->w) + " x " + std::to_string(r->h), grow(size_badge_rect(state, *r), 2), PieceKind::SizeBadge);
    }
    if (!counting) add(pieces, "options row" + pointer_state(state), card_reach(options_row::bar_rect(state), s), PieceKind::OptionsRow);
    if (!counting) {
        // take_bar_rect gives the area of the buttons; the card around them is 6 units larger on
        // each side, so that is added before the shadows.
        if (const auto take = options_row::take_bar_rect(state))
            add(pieces, "take bar" + pointer_state(state), card_reach(grow(*take, num::units(6, s)), s),
                PieceKind::TakeBar);
    }
    if (const auto bar = options_row::rec_bar_rect(state))
        add(pieces, rec_key(state), card_reach(*bar, s), PieceKind::RecBar);
    if (const auto label = device_label(state))
        add(pieces, "device " + label->second, card_reach(label->first, s), PieceKind::RecBar);
    if (const auto cam = options_row::camera_item_rect(state))
        add(pieces, "camera" + pointer_state(state) + (state.camera_drag ? " dragged" : ""), grow(*cam, 2), PieceKind::CameraBubble);
    if (counting) {
        const Rect sel = state.selection;
        // The circle's box is 60% of the shorter side, between 1 pixel and 220 units: a 400 x 300
        // selection gives 180.
        const int32_t side = std::clamp(num::saturate<int32_t>(0.6f * static_cast<float>(std::min(sel.w, sel.h))), 1,
                                        std::max(1, num::units(220, s)));
        // The key holds whole seconds since the start, so the piece changes once a second and not
        // on each redraw. A clock reading before the start counts as 0.
        add(pieces, "countdown " + std::to_string(state.now_ms >= *state.countdown_start ? (state.now_ms - *state.countdown_start) / 1000 : 0),
            grow({sel.x + sel.w / 2 - side / 2, sel.y + sel.h / 2 - side / 2, side, side}, 2), PieceKind::Countdown);
    }
    const int32_t g16 = std::max(num::units(16, s), 1);
    if (const auto panel = quick::panel_rect(state))
        add(pieces, "quick panel tool " + std::to_string(state.quick_tool) + pointer_state(state), grow(*panel, 2 * g16 + 4), PieceKind::QuickPanel);
    // The marks are keyed by note_version alone, so an edit that alters their look has to change
    // that number to be noticed.
    if (state.note && state.kind == CaptureKind::Image &&
        (state.phase == DragPhase::Selected || state.phase == DragPhase::Dragging) && !counting &&
        (!state.note->doc.marks.empty() || state.note->text_edit)) {
        if (const auto area = overlay::marks_area(state)) add(pieces, "quick marks " + std::to_string(state.note_version), grow(*area, 2), PieceKind::QuickMarks);
    }
    if (state.phase == DragPhase::Hover) {
        const Rect row = options_row::bar_rect(state);
        const int32_t w = num::saturate<int32_t>(
            32.0f * s + font::embedded_font(FontId::Regular).text_width(hint_text, 15.0f * s));
        add(pieces, "hint", grow({row.x + (row.w - w) / 2, row.y + row.h + num::units(12, s), w, num::units(36, s)}, 2),
            PieceKind::Hint);
    }
    // Rounding down matters left of and above the shot: -0.5 becomes -1 and is off it, where
    // truncation would give 0.
    const int32_t px = num::floor_to<int32_t>(state.pointer.x), py = num::floor_to<int32_t>(state.pointer.y);
    const bool on_shot = px >= 0 && py >= 0 && std::cmp_less(px, state.shot.width) && std::cmp_less(py, state.shot.height);
    // The loupe gives way while the pointer is over a control. Its key holds the pointer's pixel,
    // because the magnified content can change even where the loupe is held at a screen edge.
    if ((state.phase == DragPhase::Hover || state.phase == DragPhase::Pressing || state.phase == DragPhase::Dragging) &&
        on_shot && !options_row::item_at(state, state.pointer.x, state.pointer.y).first) {
        const Rect L = loupe_rect(layout::nearest_screen(state, px, py), state.pointer.x, state.pointer.y, s);
        const int32_t m = num::units(4, s);
        add(pieces, "loupe " + std::to_string(px) + " " + std::to_string(py),
            grow({L.x - m, L.y - m, L.w + 2 * m, L.h + num::units(30, s) + 2 * m}, 2 * g16 + 4), PieceKind::Loupe);
    }
    if (state.tip.shown && !state.tip.label.empty() && !counting) {
        const float tw = font::embedded_font(FontId::Regular).text_width(state.tip.label, 13.0f * s);
        const Rect tip = widgets::place_tip(state.tip.rect, num::clamp_to<int32_t>(width), num::clamp_to<int32_t>(height),
                                            tw, s);
        add(pieces, "tip " + state.tip.label, grow(tip, 2 * std::max(num::units(8, s), 1) + 4), PieceKind::Tip);
    }
    return frame;
}

}  // namespace draw
