// The setup screen of window 2: hover, the step's controls, key picking,
// Escape, and the polling that moves a permission step on once granted.
#include "core/app/app.hpp"
#include "core/app/app_screen_geometry.hpp"
#include "core/app/app_setup_flow.hpp"
#include "core/app/app_windows.hpp"
#include "core/widgets/widgets.hpp"

namespace {

// Builds the dialog afresh from setup_content on each call, so hit tests go by the current step
// and not by a stored layout.
Dialog setup_dialog(const App& app) {
    const app_setup::SetupContent c = app_setup::setup_content(app);
    Dialog d;
    // An icon takes the place of the key caps, so the keys stay empty when one is set.
    if (!c.icon) d.keys = c.key_caps;
    d.main_label = c.primary;
    d.button_a = c.secondary;
    d.button_b = c.third;
    return d;
}

// Runs the hit test with the main window's content area and scale; an empty result means that no
// control lies under the point.
std::optional<uint32_t> control_at(const App& app, float x, float y) {
    return setup_dialog(app).hit_test(app_screens::content_area(app), app_screens::main_scale(app), x, y);
}

bool is_key_step(SetupStepKind kind) { return kind == SetupStepKind::MainKey || kind == SetupStepKind::RecordingKey; }

}  // namespace

namespace app_windows {

// Does nothing without a setup or a current step. Each case returns straight after an action,
// because the action may have moved the step or ended the setup.
void setup_screen_event(App& app, Platform& platform, const Event& event) {
    if (!app.setup) return;
    const SetupStep* current = app.setup->current();
    if (!current) return;
    // A copy, not the pointer: insert_main_key_step changes the steps vector, which can move its
    // elements and leave `current` dangling.
    const SetupStep step = *current;

    switch (event.kind) {
        case EventKind::PointerMove: {
            const PointerPayload* p = event.pointer();
            if (!p) return;
            const std::optional<uint32_t> hit = control_at(app, p->x, p->y);
            // Cursor and redraw follow only a change of control, so moves within one button cost
            // nothing more than the hit test.
            if (hit != app.setup->hover) {
                app.setup->hover = hit;
                platform.set_cursor(hit ? cursor_kind::pointing_hand : cursor_kind::arrow);
                platform.request_redraw(window_slot::main);
            }
            return;
        }
        case EventKind::PointerUp: {
            const PointerPayload* p = event.pointer();
            if (event.sub != 0 || !p) return;
            const std::optional<uint32_t> hit = control_at(app, p->x, p->y);
            if (!hit) return;
            if (*hit == DialogItem::MainButton) {
                app_setup::primary_action(app, platform, step.kind, step.param);
            } else if (*hit == DialogItem::ButtonA) {
                app_setup::secondary_action(app, platform, step.kind, step.param);
            } else if (*hit == DialogItem::KeyRow && is_key_step(step.kind)) {
                // Picking starts with no modifiers held, so none are left over from an earlier
                // pick. From here on the Key case takes chords.
                app.setup->picking = true;
                app.setup->held_modifiers = {};
                platform.request_redraw(window_slot::main);
            } else if (*hit == DialogItem::ButtonB && step.kind == SetupStepKind::SystemKeys) {
                // The new step goes right behind the current one before the setup moves on: at
                // step 2 it is inserted at index 3, and next_step then finds it there.
                app_setup::insert_main_key_step(app.setup->steps, app.setup->step + 1);
                app_setup::next_step(app, platform);
            }
            return;
        }
        case EventKind::Key: {
            const KeyPayload* k = event.key();
            if (!k) return;
            // Handled before the chord code, so Escape can't be picked as a key. The first Escape
            // ends picking, and one without picking ends the whole setup.
            if (event.sub != 0 && k->key.kind == KeyKind::Escape) {
                if (app.setup->picking) {
                    app.setup->picking = false;
                    platform.request_redraw(window_slot::main);
                } else {
                    app_setup::finish(app, platform);
                }
                return;
            }
            if (!app.setup->picking) return;
            // With `sub` 0 there is no chord, so such an event only updates the held modifiers
            // below, as does a key that chord_from_key turns down.
            const std::optional<KeyChord> chord =
                event.sub != 0
                    ? hotkeys::chord_from_key(k->key, k->mods.primary, k->mods.shift, k->mods.option, k->mods.command)
                    : std::nullopt;
            if (chord) app_setup::take_pressed_key(app, platform, step.kind, step.param, *chord);
            else app.setup->held_modifiers = {k->mods.primary, k->mods.shift, k->mods.option, k->mods.command};
            platform.request_redraw(window_slot::main);
            return;
        }
        case EventKind::Timer: {
            if (step.kind != SetupStepKind::Permission) return;
            // Any parameter other than the microphone's is checked as screen recording.
            const uint8_t kind =
                step.param == permission_kind::microphone ? permission_kind::microphone : permission_kind::screen_recording;
            if (platform.has_permission(kind)) app_setup::next_step(app, platform);
            return;
        }
        default:
            return;
    }
}

}  // namespace app_windows
