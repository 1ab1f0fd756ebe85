// Global hot keys through the Carbon event manager, and the take-over of the
// system's screenshot keys through SkyLight.
#pragma once

#include <cstdint>
#include <optional>

#include "core/prefs/hotkeys.hpp"

namespace shell::hotkeys {

// Installs the handler that turns hot-key presses into events; false when the
// system refused it.
bool install_handler();

// Registers the chord under the id, replacing nothing; false when the key
// cannot be a hot key or the system refused it.
bool register_chord(uint32_t id, const KeyChord& chord);

// Unregisters whatever is registered under the id.
void unregister(uint32_t id);

// Id 1: the chord, or Cmd+Shift+2 for none.
bool set_main(const std::optional<KeyChord>& chord);
// Ids 2 and 3; none only unregisters and answers true.
bool set_capture(uint8_t which, const std::optional<KeyChord>& chord);
// Ids 4 to 8; false above index 4.
bool set_quick_tool(uint64_t index, const std::optional<KeyChord>& chord);

// The replacements for the five system screenshot keys.
bool register_system_replacements(bool on);
// Takes the system keys over (on) or gives them back (off, answers false).
bool set_system_keys(bool on);
// Restores the system keys from "mackeys-was" and removes it.
void restore_system_keys();

}  // namespace shell::hotkeys
