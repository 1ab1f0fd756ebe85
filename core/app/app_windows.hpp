// The content handlers of the windows, one per window or main-window screen.
// App::handle_event calls them with the core's copy of the event after the
// window-level kinds are dealt with.
#pragma once

#include <cstdint>

#include "core/codec/img.hpp"
#include "core/platform/event.hpp"

struct App;
class Platform;

namespace app_windows {

// Window 0 while a capture overlay is open.
void overlay_event(App& app, Platform& platform, const Event& event);

// Window 3: the recording countdown, else the recording control bar.
void recording_bar_event(App& app, Platform& platform, const Event& event);

// The running recording's microphone went away: the bar tells so below its
// buttons and drops the microphone button, and the recording goes on.
void microphone_lost(App& app, Platform& platform);
// The system refuses the microphone to a recording that asked for it: the
// bar says so, offers the system's settings, and the recording goes on.
void microphone_blocked(App& app, Platform& platform);

// Window 1 while the picture editor is open: dropped files and the recent
// captures strip; whatever they leave goes to the editor. True when used.
bool editor_side_event(App& app, Platform& platform, const Event& event);

// Window 2 by the screen it shows.
void main_window_event(App& app, Platform& platform, const Event& event);

void library_screen_event(App& app, Platform& platform, const Event& event);
void settings_screen_event(App& app, Platform& platform, const Event& event);
void keys_screen_event(App& app, Platform& platform, const Event& event);
void permission_screen_event(App& app, Platform& platform, const Event& event);
void timed_shots_screen_event(App& app, Platform& platform, const Event& event);
void presets_screen_event(App& app, Platform& platform, const Event& event);
void setup_screen_event(App& app, Platform& platform, const Event& event);

}  // namespace app_windows

namespace app_shots {

// A picture cut from the overlay: kept like every picture; a text capture
// then copies the picture's recognised text.
void capture_arrived(App& app, Platform& platform, Image picture);

}  // namespace app_shots
