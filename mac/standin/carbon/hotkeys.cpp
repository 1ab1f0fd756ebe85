// Carbon's event handlers and global hot keys over one process-wide table.
// Registering a chord that is registered already (by this process too) or
// held by another application fails with eventHotKeyExistsErr, as the
// system does. Presses are queued and delivered to the handlers installed
// on the application target for {keyboard, hot-key pressed}, most recently
// installed first, until one of them handles it.
#include "mac/standin/carbon/carbon.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

// Carries no state: a target is told apart by its address alone, as when wants_hot_keys compares
// against application_target.
struct OpaqueEventTargetRef {
    int unused = 0;
};

// The address of a record in the table is the EventHandlerRef a caller holds. Delivery copies
// whole records, so this type has to stay copyable.
struct OpaqueEventHandlerRef {
    EventTargetRef target = nullptr;
    EventHandlerUPP handler = nullptr;
    std::vector<EventTypeSpec> types;
    void* user_data = nullptr;
};

// Chord is stored with its modifiers already masked to the four hot-key bits, so lookups can
// compare for plain equality. The id is the caller's own and comes back to handlers unchanged.
struct OpaqueEventHotKeyRef {
    standin::carbon::Chord chord;
    EventHotKeyID id{};
    EventTargetRef target = nullptr;
};

// Built on the stack of run_pending_presses for one press, so an EventRef is valid only while the
// handlers for that press run.
struct OpaqueEventRef {
    UInt32 event_class = 0;
    UInt32 kind = 0;
    EventHotKeyID hot_key{};
};

struct OpaqueEventHandlerCallRef {
    int unused = 0;
};

namespace standin::carbon {
namespace {

// The lock guards every other member. Handlers, wake, hold and release are called with it
// released, because they may call back into this table and std::mutex is not recursive.
struct Table {
    std::mutex lock;
    // Records are allocated one by one so their addresses, which callers hold as handles, stay put
    // when the vector grows or erases a neighbour.
    std::vector<std::unique_ptr<OpaqueEventHotKeyRef>> hot_keys;
    std::vector<std::unique_ptr<OpaqueEventHandlerRef>> handlers;  // in installation order
    std::vector<Chord> held_elsewhere;
    // Holds ids by value, not record pointers: a press queued before its hot key is unregistered
    // can still be delivered.
    std::deque<EventHotKeyID> pending;
    std::function<void()> wake;
    std::optional<ScreenKeys> screen;
};

// Allocated once and never freed, so threads or static destructors that run late in process exit
// still find a live table.
Table& table() {
    static auto* t = new Table;
    return *t;
}

OpaqueEventTargetRef application_target;

struct KeyName {
    std::string_view name;
    UInt32 code;
};

// The US layout's virtual key codes of the keys a hot key can use.
constexpr KeyName kKeys[] = {
    {"a", 0},   {"b", 11},  {"c", 8},   {"d", 2},   {"e", 14},  {"f", 3},   {"g", 5},    {"h", 4},
    {"i", 34},  {"j", 38},  {"k", 40},  {"l", 37},  {"m", 46},  {"n", 45},  {"o", 31},   {"p", 35},
    {"q", 12},  {"r", 15},  {"s", 1},   {"t", 17},  {"u", 32},  {"v", 9},   {"w", 13},   {"x", 7},
    {"y", 16},  {"z", 6},   {"0", 29},  {"1", 18},  {"2", 19},  {"3", 20},  {"4", 21},   {"5", 23},
    {"6", 22},  {"7", 26},  {"8", 28},  {"9", 25},  {"f1", 122}, {"f2", 120}, {"f3", 99}, {"f4", 118},
    {"f5", 96}, {"f6", 97}, {"f7", 98}, {"f8", 100}, {"f9", 101}, {"f10", 109}, {"f11", 103}, {"f12", 111},
};

// The caller must hold the table's lock. A chord counts as taken whether another application holds
// it or this process registered it.
bool taken(const Table& t, const Chord& chord) {
    if (std::find(t.held_elsewhere.begin(), t.held_elsewhere.end(), chord) != t.held_elsewhere.end()) return true;
    return std::any_of(t.hot_keys.begin(), t.hot_keys.end(), [&](const auto& h) { return h->chord == chord; });
}

// Both conditions are needed: a handler on another target, or one installed for other event kinds,
// gets no hot-key press.
bool wants_hot_keys(const OpaqueEventHandlerRef& handler) {
    return handler.target == &application_target &&
           std::any_of(handler.types.begin(), handler.types.end(), [](const EventTypeSpec& t) {
               return t.eventClass == kEventClassKeyboard && t.eventKind == kEventHotKeyPressed;
           });
}

}  // namespace

// Reads modifiers up to the last plus sign and a key name after it, ignoring case. "Cmd+Shift+4"
// gives cmdKey and shiftKey with key code 21. Blanks are not trimmed, so "cmd + 4" yields nothing,
// and neither does a modifier without a key.
std::optional<Chord> parse_chord(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Chord chord;
    std::string_view rest = lower;
    for (;;) {
        const auto plus = rest.find('+');
        const std::string_view part = rest.substr(0, plus);
        // No plus sign is left, so this part must be the key; substr with npos has taken all the
        // remaining text.
        if (plus == std::string_view::npos) {
            for (const KeyName& key : kKeys) {
                if (key.name == part) {
                    chord.key_code = key.code;
                    return chord;
                }
            }
            return std::nullopt;
        }
        if (part == "cmd") {
            chord.modifiers |= cmdKey;
        } else if (part == "shift") {
            chord.modifiers |= shiftKey;
        } else if (part == "option" || part == "alt") {
            chord.modifiers |= optionKey;
        } else if (part == "ctrl" || part == "control") {
            chord.modifiers |= controlKey;
        } else {
            return std::nullopt;
        }
        rest = rest.substr(plus + 1);
    }
}

// Replaces the whole list. Only registration consults it, so a chord this process registered
// earlier stays registered.
void set_held_elsewhere(std::vector<Chord> chords) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    t.held_elsewhere = std::move(chords);
}

// Maps event-flag bits to Carbon's modifier bits and drops the rest: 0x120000 has bits 0x100000
// and 0x20000 set and becomes cmdKey | shiftKey.
UInt32 modifiers_from_event_flags(uint64_t flags) {
    UInt32 out = 0;
    if (flags & 0x20000) out |= shiftKey;
    if (flags & 0x40000) out |= controlKey;
    if (flags & 0x80000) out |= optionKey;
    if (flags & 0x100000) out |= cmdKey;
    return out;
}

// Returns true if the chord is registered here, which tells the key filter to swallow the press.
// Handlers do not run in this call unless the wake function runs them.
bool take_key_press(UInt32 key_code, UInt32 modifiers) {
    Table& t = table();
    std::function<void()> wake;
    {
        std::lock_guard guard(t.lock);
        const Chord chord{key_code, modifiers & (cmdKey | shiftKey | optionKey | controlKey)};
        const auto it = std::find_if(t.hot_keys.begin(), t.hot_keys.end(),
                                     [&](const auto& h) { return h->chord == chord; });
        if (it == t.hot_keys.end()) return false;
        t.pending.push_back((*it)->id);
        // Copied so it can be called after unlocking; a wake that runs the pending presses at once
        // would otherwise deadlock. The press is queued first, so the woken side finds it.
        wake = t.wake;
    }
    if (wake) wake();
    return true;
}

// Looks only at this process's hot keys. A chord in held_elsewhere is not reported, so its repeats
// and release are not swallowed on its account.
bool is_registered(UInt32 key_code, UInt32 modifiers) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    const Chord chord{key_code, modifiers & (cmdKey | shiftKey | optionKey | controlKey)};
    return std::any_of(t.hot_keys.begin(), t.hot_keys.end(), [&](const auto& h) { return h->chord == chord; });
}

void set_wake(std::function<void()> wake) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    t.wake = std::move(wake);
}

// Takes one press per round until the queue is empty, including presses queued while handlers run.
// The result counts presses taken, whether or not a handler accepted them.
int run_pending_presses() {
    Table& t = table();
    int delivered = 0;
    for (;;) {
        OpaqueEventRef event{kEventClassKeyboard, kEventHotKeyPressed, {}};
        // Copies, not pointers, because a handler may remove itself or others while the list is
        // being walked. Such a change shows from the next press on.
        std::vector<OpaqueEventHandlerRef> handlers;
        {
            std::lock_guard guard(t.lock);
            if (t.pending.empty()) return delivered;
            event.hot_key = t.pending.front();
            t.pending.pop_front();
            for (auto it = t.handlers.rbegin(); it != t.handlers.rend(); ++it) {
                if (wants_hot_keys(**it)) handlers.push_back(**it);
            }
        }
        // Handlers run without the table's lock: they register and
        // unregister hot keys themselves.
        OpaqueEventHandlerCallRef call;
        for (const OpaqueEventHandlerRef& handler : handlers) {
            // Any result but eventNotHandledErr ends the chain, an error code included.
            if (handler.handler(&call, &event, handler.user_data) != eventNotHandledErr) break;
        }
        ++delivered;
    }
}

// Hold is asked only while a chord is being registered, so chords already in the table are not
// passed to newly set keys.
void set_screen_keys(std::optional<ScreenKeys> keys) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    t.screen = std::move(keys);
}

std::vector<std::pair<Chord, EventHotKeyID>> registered() {
    Table& t = table();
    std::lock_guard guard(t.lock);
    std::vector<std::pair<Chord, EventHotKeyID>> out;
    for (const auto& h : t.hot_keys) out.emplace_back(h->chord, h->id);
    return out;
}

}  // namespace standin::carbon

using standin::carbon::table;

extern "C" {

EventTargetRef GetApplicationEventTarget(void) { return &standin::carbon::application_target; }

// A null type list is accepted only with a count of zero. The types are copied, so the caller's
// array need not outlive the call.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount type_count,
                             const EventTypeSpec* types, void* user_data, EventHandlerRef* out_ref) {
    if (target == nullptr || handler == nullptr || (type_count != 0 && types == nullptr)) return paramErr;
    auto record = std::make_unique<OpaqueEventHandlerRef>();
    record->target = target;
    record->handler = handler;
    record->types.assign(types, types + type_count);
    record->user_data = user_data;
    auto& t = table();
    std::lock_guard guard(t.lock);
    if (out_ref != nullptr) *out_ref = record.get();
    t.handlers.push_back(std::move(record));
    return noErr;
}

// Compares addresses without reading through the handle, so a null or already removed one gives
// paramErr.
OSStatus RemoveEventHandler(EventHandlerRef handler) {
    auto& t = table();
    std::lock_guard guard(t.lock);
    const auto it = std::find_if(t.handlers.begin(), t.handlers.end(), [&](const auto& h) { return h.get() == handler; });
    if (it == t.handlers.end()) return paramErr;
    t.handlers.erase(it);
    return noErr;
}

// Works in three steps: check the table, ask the screen's hold with the lock released, then lock
// and check again before inserting. A failure leaves the caller's reference null.
OSStatus RegisterEventHotKey(UInt32 key_code, UInt32 modifiers, EventHotKeyID hot_key_id, EventTargetRef target,
                             OptionBits, EventHotKeyRef* out_ref) {
    if (out_ref != nullptr) *out_ref = nullptr;
    if (target == nullptr || out_ref == nullptr) return paramErr;
    // Masked exactly as in take_key_press; a stray bit kept here would make the chord unequal to
    // every press.
    const standin::carbon::Chord chord{key_code, modifiers & (cmdKey | shiftKey | optionKey | controlKey)};
    auto& t = table();
    std::function<bool(const standin::carbon::Chord&)> hold;
    {
        std::lock_guard guard(t.lock);
        if (standin::carbon::taken(t, chord)) return eventHotKeyExistsErr;
        if (t.screen) hold = t.screen->hold;
    }
    if (hold && !hold(chord)) return eventHotKeyExistsErr;
    std::lock_guard guard(t.lock);
    // Registered meanwhile by another thread, which holds the same grab.
    if (standin::carbon::taken(t, chord)) return eventHotKeyExistsErr;
    auto record = std::make_unique<OpaqueEventHotKeyRef>();
    record->chord = chord;
    record->id = hot_key_id;
    record->target = target;
    *out_ref = record.get();
    t.hot_keys.push_back(std::move(record));
    return noErr;
}

// The record leaves the table before the screen's key is released, so no press can match it during
// the release.
OSStatus UnregisterEventHotKey(EventHotKeyRef hot_key) {
    auto& t = table();
    std::function<void(const standin::carbon::Chord&)> release;
    standin::carbon::Chord chord;
    {
        std::lock_guard guard(t.lock);
        const auto it =
            std::find_if(t.hot_keys.begin(), t.hot_keys.end(), [&](const auto& h) { return h.get() == hot_key; });
        if (it == t.hot_keys.end()) return eventHotKeyInvalidErr;
        // Copied out because the erase below destroys the record.
        chord = (*it)->chord;
        t.hot_keys.erase(it);
        if (t.screen) release = t.screen->release;
    }
    if (release) release(chord);
    return noErr;
}

// With a null out_data a caller can ask for the type and size alone. Both are also written when
// the buffer then proves too small.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desired_type,
                           EventParamType* out_actual_type, ByteCount buffer_size, ByteCount* out_actual_size,
                           void* out_data) {
    if (event == nullptr) return paramErr;
    if (event->event_class != kEventClassKeyboard || name != kEventParamDirectObject ||
        (desired_type != typeEventHotKeyID && desired_type != typeWildCard)) {
        return eventParameterNotFoundErr;
    }
    if (out_actual_type != nullptr) *out_actual_type = typeEventHotKeyID;
    if (out_actual_size != nullptr) *out_actual_size = sizeof(EventHotKeyID);
    if (out_data != nullptr) {
        if (buffer_size < sizeof(EventHotKeyID)) return paramErr;
        std::memcpy(out_data, &event->hot_key, sizeof(EventHotKeyID));
    }
    return noErr;
}

// A null event reads as class and kind 0 here, where GetEventParameter reports paramErr.
UInt32 GetEventClass(EventRef event) { return event == nullptr ? 0 : event->event_class; }
UInt32 GetEventKind(EventRef event) { return event == nullptr ? 0 : event->kind; }

}  // extern "C"
