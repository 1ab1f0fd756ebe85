/*
 * Computes the video editor's rectangles from the bottom of the view upwards. The bar and Done
 * come first, then the size button above Done, then the track above whichever of these reaches
 * highest, and the frame area gets the height that is left. A narrow view wraps the 13 buttons
 * into more rows, which pushes the track up and shrinks the frame area.
 */
#include "core/ui/video_bar.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "core/raster/font.hpp"

namespace ui::video_bar {

namespace {

// The smallest button side: the widest label in Bold at 13 units, with room
// on both sides, and never under 44 units.
int32_t smallest_side(float s) {
    const font::Font& bold = font::embedded_font(FontId::Bold);
    float widest = 0.0f;
    for (std::string_view label : labels) widest = std::max(widest, bold.text_width(label, 13.0f * s));
    return std::max(num::units(44, s), num::ceil_to<int32_t>(widest + 6.0f * s));
}

}  // namespace

VideoBarLayout layout(Rect view, float scale) {
    const float s = num::effective_scale(scale);
    const auto r = [&](float k) { return num::units(k, s); };
    const int32_t pad = r(16), big = r(200), bar = r(72), gap = r(8);
    const int32_t bt = view.y + view.h - bar - pad;
    const int32_t b = smallest_side(s);
    // Width left for the buttons beside Done. A view of 1280 at scale 1 leaves 1280 - 200 - 48 =
    // 1032.
    const int32_t A = view.w - big - 3 * pad;

    // The fewest rows whose buttons are not below the smallest side.
    int32_t rows = 13;
    struct Fit {
        int32_t rows, per_row;
    };
    // Each pair holds a row count and 13 divided by it, rounded up. Six rows are left out because
    // they need three columns, just as five do. If no pair fits, the 13 rows of one button set
    // above remain.
    for (const Fit f : {Fit{1, 13}, Fit{2, 7}, Fit{3, 5}, Fit{4, 4}, Fit{5, 3}, Fit{7, 2}}) {
        if ((A - (f.per_row - 1) * gap) / f.per_row >= b) {
            rows = f.rows;
            break;
        }
    }
    const int32_t n = (rows + 12) / rows;
    // Buttons grow to the bar's 72 units at most, unless the smallest side is larger. A width of
    // 1032 gives (1032 - 96) / 13 = 72 in one row.
    const int32_t side = std::clamp((A - (n - 1) * gap) / n, b, std::max(b, bar));

    VideoBarLayout out;
    // Top of the lowest row, centred on Done's height; earlier rows stack upwards from it.
    const int32_t yb = bt + bar - (side + bar) / 2;
    for (int32_t i = 0; i < 13; ++i) {
        const int32_t column = i % n, row = i / n;
        out.buttons[static_cast<size_t>(i)] = {view.x + pad + column * (side + gap),
                                               yb + (row - (rows - 1)) * (side + gap), side, side};
    }
    out.done_button = {view.x + view.w - big - pad, bt, big, bar};
    out.size_button = {out.done_button.x, bt - r(36) - gap, big, r(36)};

    int32_t top = out.size_button.y;
    for (const Rect& button : out.buttons) top = std::min(top, button.y);
    out.track = {view.x + r(48), top - r(48), std::max(view.w - 2 * r(48), 1), r(12)};
    out.time_area = {view.x, out.track.y + r(12) / 2 - r(32), view.w, r(64)};
    out.frame_area = {view.x + pad, view.y + pad, std::max(view.w - 2 * pad, 0),
                      std::max(out.time_area.y - r(32) - (view.y + pad), 0)};

    const int32_t right = view.x + view.w - pad;
    const int32_t iw = std::min((right - (view.x + pad + 3 * gap)) / 4, r(112));
    const int32_t item_y = out.size_button.y - gap - r(56);
    for (int32_t i = 0; i < 4; ++i)
        out.sizes[static_cast<size_t>(i)] = {right - 3 * gap - 4 * iw + i * (iw + gap), item_y, iw, r(56)};
    return out;
}

}  // namespace ui::video_bar
