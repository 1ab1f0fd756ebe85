// The stand-in's Carbon hot keys: one table for the whole system as this
// process sees it, where a chord belongs to at most one registration, and
// chords that other applications hold. A key press that matches a registered
// chord is taken by the table and reaches the installed handlers when the
// application's event pump next runs them.
#pragma once

#include "mac/platform/carbon.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin::carbon {

struct Chord {
    UInt32 key_code = 0;
    UInt32 modifiers = 0;  // cmdKey, shiftKey, optionKey, controlKey
    bool operator==(const Chord&) const = default;
};

// A chord written as modifier names and one key joined by "+", such as
// "cmd+shift+f10" or "ctrl+cmd+shift+4": cmd, shift, option (or alt) and
// ctrl (or control), then a letter, a digit or f1 to f12; any case. None
// for anything else.
std::optional<Chord> parse_chord(std::string_view text);

// Chords that another application holds: registering one fails as taken.
void set_held_elsewhere(std::vector<Chord> chords);

// The Carbon modifier bits of an event's CoreGraphics flags.
UInt32 modifiers_from_event_flags(uint64_t flags);

// A key press as it reaches the system: true when it matches a registered
// chord, which then takes it (the key window does not see it) and queues
// one hot-key press.
bool take_key_press(UInt32 key_code, UInt32 modifiers);

// Whether the chord is registered (its repeats and releases are the
// system's too, never the key window's).
bool is_registered(UInt32 key_code, UInt32 modifiers);

// Called, from any thread, whenever a press is queued, so that an event
// pump that is waiting can wake up and run the handlers.
void set_wake(std::function<void()> wake);

// Runs the handlers of every queued press, in order, on the calling thread
// (the main thread, from inside the event pump). Returns how many presses
// were delivered.
int run_pending_presses();

// Puts the table in the path of every key that goes to the system (the
// window server's key filter) and has the application's event pump run the
// handlers of the presses it takes, on the main thread. Installed with the
// stand-in's services; called again, it replaces the wake set meanwhile.
void deliver_presses_through_event_pump();

// Where a display server hands keys to whichever program asks for them
// first, the table's chords are held there too: `hold` takes a chord for
// this process wherever the person types and answers false when another
// program holds it (registering it then fails as taken); `release` gives it
// back. Both are called without the table's lock. Without them the table
// alone decides.
struct ScreenKeys {
    std::function<bool(const Chord&)> hold;
    std::function<void(const Chord&)> release;
};
void set_screen_keys(std::optional<ScreenKeys> keys);

// The registered chords with their ids, for checks.
std::vector<std::pair<Chord, EventHotKeyID>> registered();

}  // namespace standin::carbon
