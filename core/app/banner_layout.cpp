/*
 * Works out the rectangle of a window's toast and, when the toast offers an action, of the button
 * inside it. toast_banner measures the text, asks toast_action_label for the button's words and
 * widens the pill to fit them; an empty label gives a pill without a button. Positions are summed
 * in 64 bits and clamped to 32 only when a Rect is filled.
 */
#include "core/app/banner_layout.hpp"

#include "core/app/app.hpp"
#include "core/base/num.hpp"
#include "core/raster/font.hpp"

namespace screens {

std::string_view toast_action_label(const Toast& toast) {
    if (toast.download) return "Download";
    if (toast.disk_full) return "Free up space";
    if (toast.undo) return "Undo";
    // 255 marks a toast with nothing to retry.
    if (toast.retry != 255) return "Try again";
    return {};
}

std::optional<ToastBanner> toast_banner(const App& app, uint8_t slot) {
    if (!app.toast || app.toast->window != slot || slot >= app.windows.size()) return std::nullopt;
    const WindowSize& win = app.windows[slot];
    const float s = num::effective_scale(win.scale);
    const auto r = [s](float units) { return int64_t{num::round_to<int32_t>(units * s)}; };
    const int64_t width = win.width;
    const int64_t height = win.height;
    const float tw = font::embedded_font(FontId::Regular).text_width(app.toast->text, 15.0f * s);
    const std::string_view label = toast_action_label(*app.toast);
    const float bw = label.empty() ? 0.0f : font::embedded_font(FontId::Bold).text_width(label, 15.0f * s);
    // The lifted pill sits 80 units higher. At s = 1 in a window 600 high, y is 600 - (24 + 44) =
    // 532, or 452 when lifted.
    const bool lifted = slot == window_slot::editor || app.library_view.selected.has_value();
    const int64_t h = r(44);
    const int64_t y = height - (r(lifted ? 104.0f : 24.0f) + h);
    ToastBanner out;
    if (label.empty()) {
        const int64_t w = num::ceil_to<int32_t>(40.0f * s + tw);
        out.rect = Rect{num::clamp_to<int32_t>((width - w) / 2), num::clamp_to<int32_t>(y), num::clamp_to<int32_t>(w),
                        num::clamp_to<int32_t>(h)};
        return out;
    }
    const int64_t w = num::ceil_to<int32_t>(40.0f * s + tw + 16.0f * s + bw);
    const int64_t x = (width - w) / 2;
    out.rect = Rect{num::clamp_to<int32_t>(x), num::clamp_to<int32_t>(y), num::clamp_to<int32_t>(w),
                    num::clamp_to<int32_t>(h)};
    const int64_t bwid = int64_t{num::ceil_to<int32_t>(bw)} + r(16);
    // The button reaches 8 units past its label on both sides. At s = 1 with text 100 and label 60
    // wide, w is 216 and bwid 76, so the button spans x + 128 to x + 204 around a label at x + 136
    // to x + 196.
    const int64_t bx = x + w - bwid - num::saturate<int32_t>(20.0f * s) + r(8);
    out.button = Rect{num::clamp_to<int32_t>(bx), num::clamp_to<int32_t>(y + r(6)), num::clamp_to<int32_t>(bwid),
                      num::clamp_to<int32_t>(h - r(12))};
    return out;
}

}  // namespace screens
