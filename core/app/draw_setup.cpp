// The first-start setup steps.
#include "core/app/app.hpp"
#include "core/app/draw_parts.hpp"
#include "core/base/num.hpp"

namespace screens {

void draw_setup_screen(App&, Canvas& canvas, const Palette& palette, float) {
    // The step's title, art, note and buttons come from the setup content
    // (app_setup::setup_content) and are painted here once it exists.
    canvas.fill_rect(Rect{0, 0, num::clamp_to<int32_t>(canvas.image.width), num::clamp_to<int32_t>(canvas.image.height)},
                     palette.background);
}

}  // namespace screens
