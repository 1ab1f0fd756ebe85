// The first-start setup's steps and buttons, the search for a free hot key near
// a taken one, and the recording keys of the Keys screen.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app_setup.hpp"
#include "core/prefs/hotkeys.hpp"

struct App;
class Platform;

namespace app_setup {

// At start-up without the "welcomed" marker: the setup's steps, shown in window 2.
void begin(App& app, Platform& platform);

void refresh_key_notice(App& app, Platform& platform);
// Registers the main hot key again on the main-key step, hence the platform.
void refresh_key_state(App& app, Platform& platform);
bool key_used_here(const App& app, SetupStepKind kind, uint8_t param, const KeyChord& chord);
void find_free_key(App& app, Platform& platform, SetupStepKind kind, uint8_t param);

// A chord's text, its main modifier named as this system names it.
std::string chord_text(const KeyChord& chord);

// The first chord near `start` that `test` accepts (and has registered).
std::optional<KeyChord> search_nearby_keys(const KeyChord& start, const std::function<bool(const KeyChord&)>& test);

void primary_action(App& app, Platform& platform, SetupStepKind kind, uint8_t param);
void secondary_action(App& app, Platform& platform, SetupStepKind kind, uint8_t param);
void insert_main_key_step(std::vector<SetupStep>& steps, size_t index);
void take_pressed_key(App& app, Platform& platform, SetupStepKind kind, uint8_t param, const KeyChord& chord);
void next_step(App& app, Platform& platform);
void finish(App& app, Platform& platform);

// What the setup screen shows for the current step.
struct SetupContent {
    std::vector<std::string> key_caps;  // the art when no icon is set
    std::optional<uint8_t> icon;
    bool pressed = false;
    uint32_t pressed_id = 0;
    size_t step = 0;
    std::string title;
    std::string subtitle;
    std::string primary;
    std::string secondary;
    std::string third;
    size_t step_count = 0;
    size_t step_index = 0;
    bool listening = false;
};

SetupContent setup_content(const App& app);

// "Cmd+Shift+4" while the system screenshot keys are taken over, else the
// capture key's text, else the setup's suggestion.
std::string capture_key_text(const App& app);

}  // namespace app_setup

namespace app_settings {

// Registers `chord` (an absent chord unregisters) as recording key 0 or 1.
using RecordingKeyRegistrar = std::function<bool(uint8_t which, const std::optional<KeyChord>& chord)>;

// Gives recording key `which` the chord; false when the other key has it or
// the system refused it, the old registration then kept where it can be.
bool set_recording_key(std::array<KeyChord, 2>& keys, std::array<std::optional<KeyChord>, 2>& registered,
                       uint8_t which, const KeyChord& chord, const RecordingKeyRegistrar& register_key);

// Back to Cmd+Shift+F9 and Cmd+Shift+F10, with Cmd+Option+F9/F10 as fallbacks.
void reset_recording_keys(std::array<KeyChord, 2>& keys, std::array<std::optional<KeyChord>, 2>& registered,
                          Platform& platform);

// The finishing step of the Keys screen (also used by the shell).
void handle_action(App& app, Platform& platform, uint8_t action);

}  // namespace app_settings
