// The first-start setup steps: progress dots, title, the step's picture or
// key caps, its note and the buttons the setup dialog lays out.
#include <algorithm>
#include <cmath>

#include "core/app/app.hpp"
#include "core/app/app_setup_flow.hpp"
#include "core/app/draw_parts.hpp"
#include "core/base/num.hpp"
#include "core/raster/font.hpp"
#include "core/ui/screen_paint.hpp"
#include "core/widgets/widgets.hpp"

namespace screens {

namespace {

float mid_x(Rect r) { return static_cast<float>(r.x) + static_cast<float>(r.w) / 2.0f; }
float mid_y(Rect r) { return static_cast<float>(r.y) + static_cast<float>(r.h) / 2.0f; }

// Centres the row of dots on the window: dots 10 units wide with gaps of 14, so each starts 24
// units after the one before. With 3 dots at scale 1 in a width of 800 the row is 58 wide, starts
// at 371 and ends at 429.
void draw_dots(Canvas& canvas, size_t count, size_t current, int32_t T, float W, const Palette& palette, float s) {
    const float n = static_cast<float>(count);
    const float x0 = W / 2.0f - ((n - 1.0f) * 14.0f * s + n * 10.0f * s) / 2.0f;
    const float top = static_cast<float>(int64_t{T} + units_px(24, s));
    const float d = static_cast<float>(num::saturate<int32_t>(10.0f * s));
    for (size_t i = 0; i < count; ++i) {
        const float x = x0 + static_cast<float>(i) * 24.0f * s;
        // Steps already passed share the accent colour with the current one: at index 1 of 4, dots
        // 0 and 1 are lit.
        canvas.fill_circle(i <= current ? palette.accent : palette.border, x + d / 2.0f, top + d / 2.0f, 5.0f * s);
    }
}

// The key caps side by side in the row the dialog reserved, each as wide as
// its label needs and never narrower than a square.
void draw_key_caps(Canvas& canvas, Rect row, const std::vector<std::string>& caps, bool active, const Palette& palette,
                   float s) {
    const float size = 34.0f * s;
    const int64_t gap = units_px(16, s);
    const int64_t offset = units_px(7, s);
    // Caps run from the row's left edge without looking at row.w, so the row has to be sized for
    // the same labels. The running sum stays in 64 bits and is clamped only when a Rect is built.
    int64_t x = row.x;
    for (const std::string& cap : caps) {
        // Label width plus 56 units of padding, at least 104: at scale 1 a label 40 wide gives 96
        // and is raised to 104, one 80 wide gives 136.
        const int64_t w = num::saturate<int32_t>(std::max(text_width(FontId::Bold, cap, size) + 56.0f * s, 104.0f * s));
        const Rect item{num::clamp_to<int32_t>(x), row.y, num::clamp_to<int32_t>(w), row.h};
        const Rect under{item.x, num::clamp_to<int32_t>(int64_t{item.y} + offset), item.w, item.h};
        // The same shape 7 units lower goes down first; the cap then covers all but a strip along
        // its bottom, which shows as the key's lower edge.
        canvas.fill_round_rect(under, palette.control_pressed, 18.0f * s);
        canvas.fill_round_rect(item, palette.control, 18.0f * s);
        stroke_round_rect(canvas, item, active ? palette.accent : palette.border, 18.0f * s, 2.0f * s);
        draw_centred(canvas, cap, FontId::Bold, palette.text, mid_x(item), mid_y(item), size);
        x += w + gap;
    }
}

}  // namespace

void draw_setup_screen(App& app, Canvas& canvas, const Palette& palette, float s) {
    const int64_t W = canvas.image.width;
    const int64_t H = canvas.image.height;
    canvas.fill_rect(Rect{0, 0, num::clamp_to<int32_t>(W), num::clamp_to<int32_t>(H)}, palette.background);
    // Without a current step the window keeps just the background. The code below dereferences
    // app.setup again for the hover value and relies on this check.
    if (!app.setup || !app.setup->current()) return;
    const app_setup::SetupContent c = app_setup::setup_content(app);

    const int32_t T = units_px(40, s);
    const Rect area{0, T, num::clamp_to<int32_t>(W), num::clamp_to<int32_t>(std::max<int64_t>(0, H - T))};
    const float cx = static_cast<float>(W) / 2.0f;
    draw_dots(canvas, c.step_count, c.step_index, T, static_cast<float>(W), palette, s);
    // The title's centre sits 20 percent down the space below the top 40 units: with a height of
    // 640 at scale 1 that is 40 + 600 * 20 / 100 = 160.
    draw_centred(canvas, c.title, FontId::Bold, palette.text, cx,
                 static_cast<float>(int64_t{T} + (H - T) * 20 / 100), 34.0f * s);

    Dialog dialog;
    // Key caps go into the dialog only when the step has no icon. The KeyRow case tests the same
    // field to choose what it paints, so the two conditions must change together.
    if (!c.icon) dialog.keys = c.key_caps;
    dialog.main_label = c.primary;
    dialog.button_a = c.secondary;
    dialog.button_b = c.third;
    const std::optional<uint32_t> hover = app.setup->hover;
    for (const DialogItem& item : dialog.layout(area, s)) {
        const Rect r = item.rect;
        switch (item.kind) {
            case DialogItem::KeyRow: {
                if (c.icon) {
                    const float d = static_cast<float>(units_px(132, s));
                    // The disc is placed by the window, not by the row: 304 at a height of 640 and
                    // scale 1. The row's rect still decides where the note below goes.
                    const float cy = static_cast<float>(int64_t{T} + (H - T) * 44 / 100);
                    canvas.fill_circle(palette.accent_soft, cx, cy, d / 2.0f);
                    canvas.draw_icon(*c.icon, palette.accent, cx - 32.0f * s, cy - 32.0f * s, 64.0f * s);
                } else {
                    draw_key_caps(canvas, r, c.key_caps, hover == DialogItem::KeyRow || c.listening, palette, s);
                }
                draw_centred(canvas, c.subtitle, FontId::Regular, palette.text_secondary, cx,
                             static_cast<float>(int64_t{r.y} + r.h + units_px(48, s)), 20.0f * s);
                break;
            }
            case DialogItem::MainButton: {
                canvas.draw_shadow(r, static_cast<uint32_t>(std::max(1, units_px(14, s))), palette.shadow, 18.0f * s);
                canvas.fill_round_rect(r, hover == item.kind ? palette.accent_hover : palette.accent, 22.0f * s);
                draw_centred(canvas, c.primary, FontId::Bold, palette.on_accent, mid_x(r), mid_y(r), 28.0f * s);
                break;
            }
            case DialogItem::ButtonA:
            case DialogItem::ButtonB: {
                const std::string& label = item.kind == DialogItem::ButtonA ? c.secondary : c.third;
                draw_centred(canvas, label, FontId::Regular, hover == item.kind ? palette.text : palette.text_dim,
                             mid_x(r), mid_y(r), 18.0f * s);
                break;
            }
            default: break;
        }
    }
}

}  // namespace screens
