// What the setup screen shows for its current step.
#include "core/app/app.hpp"
#include "core/app/app_setup_flow.hpp"
#include "core/ui/layout.hpp"

namespace app_setup {

namespace {

// Slots 0 and 3 share one cap, so holding both does not show it twice. The caps have a fixed order
// that differs from the slots: on a Mac, slots 1, 2 and 3 give Cmd, Option, Shift.
std::vector<std::string> held_caps(const std::array<uint8_t, 4>& held) {
    const bool mac = hotkeys::uses_command_key();
    std::vector<std::string> caps;
    if (held[0] || held[3]) caps.emplace_back(mac ? "Cmd" : "Ctrl");
    if (held[2]) caps.emplace_back(mac ? "Option" : "Alt");
    if (held[1]) caps.emplace_back("Shift");
    if (caps.empty()) caps.emplace_back("Press new keys");
    return caps;
}

// Has to match primary_action, which moves on when the key is free and searches for another
// otherwise.
const char* taken_button(SetupKeyState state) {
    return state == SetupKeyState::Free ? "Next" : "Pick a free one";
}

void fill_key_step(const App& app, const SetupState& s, const SetupStep& step, SetupContent& c) {
    std::string key_text;
    // A refused chord goes first, so the person sees the keys the message is about. After it comes
    // the key in use, and the main key falls back to capture_key_text when it has none.
    if (s.chosen_key) key_text = chord_text(*s.chosen_key);
    else if (step.kind == SetupStepKind::MainKey) key_text = app.capkey ? chord_text(*app.capkey) : capture_key_text(app);
    else key_text = chord_text(app.recording_keys[step.param & 1]);

    if (step.kind == SetupStepKind::MainKey) c.title = "Vorl an area";
    else c.title = (step.param & 1) ? "Stop recording" : "Record screen";
    c.listening = s.picking;
    c.key_caps = s.picking ? held_caps(s.held_modifiers) : screens::key_caps(key_text);

    c.primary = taken_button(s.key_state);
    // The order sets which message wins. Listening hides all others, and a failed search comes
    // before the reason for the clash, because by then the person has to pick by hand.
    if (s.picking) {
        c.subtitle = "Press the new keys, Esc to cancel";
    } else if (s.key_state != SetupKeyState::Free && s.failed) {
        c.subtitle = "No free keys nearby, click the keys to pick";
    } else if (s.key_state == SetupKeyState::UsedHere) {
        c.subtitle = "Vorlanta already uses this";
    } else if (s.key_state == SetupKeyState::UsedElsewhere) {
        c.subtitle = "Another app uses this";
    } else if (!s.notice.empty()) {
        c.subtitle = s.notice;
        // The notice means a free key was already found, so only going on is left to offer.
        c.secondary.clear();
    } else {
        // A search can fail while the state is Free, when the earlier key could be registered
        // again.
        c.subtitle = s.failed ? "No free keys nearby, click the keys to pick" : "Click the keys to change them";
    }
}

}  // namespace

// The system's keys win over the person's own while mackeys is on. The setup's text is the last
// resort, and without a setup the result is empty.
std::string capture_key_text(const App& app) {
    if (app.mackeys) return "Cmd+Shift+4";
    if (app.capkey) return chord_text(*app.capkey);
    return app.setup ? app.setup->main_key_text : std::string();
}

SetupContent setup_content(const App& app) {
    SetupContent c;
    // Without a setup, or past its last step, the caller gets empty content and not an error.
    if (!app.setup) return c;
    const SetupState& s = *app.setup;
    const SetupStep* step = s.current();
    if (!step) return c;
    c.step = s.step;
    c.step_index = s.step;
    c.step_count = s.steps.size();
    // The default for the steps; Done and a key step with a notice clear it.
    c.secondary = "Skip for now";
    switch (step->kind) {
        case SetupStepKind::Permission:
            if (step->param == permission_kind::microphone) {
                c.icon = 33;
                c.title = "Let Vorlanta hear your mic";
                c.subtitle = s.permission_asked ? "Switch Vorlanta on, it moves on by itself" : "Needed to record your voice";
                c.primary = "Turn on";
            } else {
                c.icon = 0;
                c.title = "Let Vorlanta see your screen";
                c.subtitle = s.permission_asked ? "Switch Vorlanta on, then restart it" : "Needed to take screenshots";
                // Follows permission_asked just as primary_action does: the first press asks, the
                // next restarts. The microphone step keeps its label, since it needs no restart.
                c.primary = s.permission_asked ? "Restart Vorlanta" : "Turn on";
            }
            break;
        case SetupStepKind::SystemKeys:
            c.key_caps = screens::key_caps("Cmd+Shift+4");
            c.title = "Use the Mac screenshot keys";
            // primary_action sets failed when the platform refuses the keys.
            c.subtitle = s.failed ? "That did not work, pick your own keys"
                                  : "Every screenshot gets editing, copy and history";
            c.primary = "Use Vorlanta for Mac screenshot keys";
            c.third = "Pick my own keys";
            break;
        case SetupStepKind::MainKey:
        case SetupStepKind::RecordingKey:
            fill_key_step(app, s, *step, c);
            break;
        case SetupStepKind::TryIt:
            // No primary label is set here, in line with primary_action, which does nothing for
            // this step but redraw.
            c.key_caps = screens::key_caps(capture_key_text(app));
            c.title = "Try it now";
            c.subtitle = "Press it to take your first vorl";
            break;
        case SetupStepKind::Done:
            c.icon = 30;
            c.title = "Nice! You are all set";
            c.subtitle = "Your vorls are copied and kept in Vorlanta";
            c.primary = "Done";
            c.secondary.clear();
            break;
    }
    return c;
}

}  // namespace app_setup
