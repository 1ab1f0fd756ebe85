// The timed-shots screen of window 2: a picture in 3 seconds, a series at an
// interval, or one picture of a fixed size around the pointer.
#include <array>

#include "core/app/app.hpp"
#include "core/app/app_screen_geometry.hpp"
#include "core/app/app_windows.hpp"
#include "core/ui/layout.hpp"

namespace {

// Indexed by the button hit in stage 1, so the order here has to match the row that
// layout_timer_row lays out; the same holds for the sizes below and stage 2.
constexpr std::array<uint64_t, 4> interval_seconds = {5, 30, 60, 300};
constexpr std::array<std::array<int32_t, 2>, 3> fixed_sizes = {{{640, 480}, {1280, 720}, {1920, 1080}}};

// A running interval series wins over the stored stage and shows stage 3. Otherwise the stage is
// held to 0, 1 or 2, so 3 cannot come from timed_stage alone.
uint8_t shown_stage(const App& app) {
    if (std::holds_alternative<TimedInterval>(app.timed_mode)) return 3;
    return static_cast<uint8_t>(std::min<uint32_t>(app.timed_stage, 2));
}

void leave_screen(App& app, Platform& platform) {
    app.main_screen = MainScreen::Library;
    platform.show_window(window_slot::main, false);
}

// Carries out button `i` of the shown stage. Stage 0 starts a single shot or moves on to stage 1
// or 2, those two start their captures, and stage 3 ends the series.
void choose(App& app, Platform& platform, uint8_t stage, size_t i) {
    switch (stage) {
        case 0:
            if (i == 0) {
                leave_screen(app, platform);
                app.delayed_capture_pending = true;
                app.timed_next_at.reset();
                platform.schedule_capture(CaptureKind::Image, 3000);
                return;
            }
            app.timed_stage = i == 1 ? 1 : 2;
            break;
        case 1: {
            if (i >= interval_seconds.size()) return;
            // Seconds become milliseconds, 5 giving 5000. The first shot comes one second from
            // now, and the mode, timed_next_at and the scheduled capture must agree on that.
            app.timed_mode = TimedInterval{platform.now_ms() + 1000, std::max<uint64_t>(interval_seconds[i] * 1000, 1), 0, 0};
            app.timed_running = true;
            leave_screen(app, platform);
            app.timed_next_at = platform.now_ms() + 1000;
            platform.schedule_capture(CaptureKind::Image, 1000);
            return;
        }
        case 2: {
            if (i >= fixed_sizes.size()) return;
            const auto [w, h] = fixed_sizes[i];
            leave_screen(app, platform);
            app.last_capture_shape = CaptureShape{PresetSize{w, h}, true, PresetKind::Picture};
            app.timed_mode = TimedFixed{w, h};
            app.timed_next_at = platform.now_ms() + 3000;
            platform.schedule_capture(CaptureKind::Image, 3000);
            return;
        }
        // Both fields are reset: with the interval mode gone, shown_stage falls back to
        // timed_stage, which has to be 0 for the first row to show.
        default:
            app.timed_mode = std::monostate{};
            app.timed_stage = 0;
            app.timed_running = false;
            break;
    }
    platform.request_redraw(window_slot::main);
}

}  // namespace

namespace app_windows {

void timed_shots_screen_event(App& app, Platform& platform, const Event& event) {
    const uint8_t stage = shown_stage(app);
    // Escape steps back from stage 1 or 2 to the first row. From stage 0 or 3 it leaves the
    // screen, and a running series keeps its mode.
    if (app_screens::is_key_down(event, KeyKind::Escape)) {
        if (stage == 1 || stage == 2) {
            app.timed_stage = 0;
            platform.request_redraw(window_slot::main);
        } else {
            leave_screen(app, platform);
        }
        return;
    }
    const PointerPayload* p = event.pointer();
    if (!p) return;
    const std::vector<Rect> rects =
        screens::layout_timer_row(app_screens::content_area(app), stage, app_screens::main_scale(app));
    std::optional<size_t> hit;
    for (size_t i = 0; i < rects.size() && !hit; ++i)
        if (app_screens::rect_holds(rects[i], p->x, p->y)) hit = i;
    if (event.kind == EventKind::PointerMove) {
        platform.set_cursor(hit ? cursor_kind::pointing_hand : cursor_kind::arrow);
        if (hit != app.timed_hover) {
            app.timed_hover = hit;
            platform.request_redraw(window_slot::main);
        }
    } else if (event.kind == EventKind::PointerUp && event.sub == 0 && hit) {
        // The hover index belongs to the row being left; kept, it would light up a button of the
        // next stage.
        app.timed_hover.reset();
        choose(app, platform, stage, *hit);
    }
}

}  // namespace app_windows
