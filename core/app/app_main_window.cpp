// Window 2 shows one screen at a time; each has its own handler.
#include "core/app/app.hpp"
#include "core/app/app_windows.hpp"

namespace app_windows {

// Every case returns, so an event reaches one screen at most, the one current on arrival; a
// handler that changes main_screen takes effect from the next event. Without a default, a screen
// that has no case here would drop its events.
void main_window_event(App& app, Platform& platform, const Event& event) {
    switch (app.main_screen) {
        case MainScreen::Library: return library_screen_event(app, platform, event);
        case MainScreen::Settings: return settings_screen_event(app, platform, event);
        case MainScreen::Keys: return keys_screen_event(app, platform, event);
        case MainScreen::Permission: return permission_screen_event(app, platform, event);
        case MainScreen::TimedShots: return timed_shots_screen_event(app, platform, event);
        case MainScreen::Presets: return presets_screen_event(app, platform, event);
        case MainScreen::Setup: return setup_screen_event(app, platform, event);
    }
}

}  // namespace app_windows
