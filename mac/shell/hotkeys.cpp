/*
 * Registers global hot keys with Carbon and turns each press into an event on the shell's queue.
 * The references sit in a thread-local table, so registering and unregistering must happen on the
 * same thread. Taking over the system keys saves their state to a file, switches them off through
 * SkyLight and registers replacements; turning this off, or a failure on the way, releases the
 * replacements and restores the saved state.
 */
#include "mac/shell/hotkeys.hpp"

#include <array>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "core/base/file_io.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/platform/carbon.hpp"
#include "mac/platform/dl.hpp"
#include "mac/platform/skylight.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/keys.hpp"
#include "mac/shell/support.hpp"
#include "mac/shell/system_keys_file.hpp"

namespace shell::hotkeys {
namespace {

// References by id: 1 main, 2-3 recording keys, 4-8 presets; then the five
// system key replacements (256 and up, by symbolic number); then ids from
// 0x1000 up, which the application's own keys never use (the self-test holds
// and probes chords under them).
struct Registered {
    std::array<EventHotKeyRef, 9> by_id{};
    std::array<EventHotKeyRef, 5> system{};
    std::map<uint32_t, EventHotKeyRef> extra;
};


Registered& registered() {
    thread_local Registered r;
    return r;
}

constexpr uint32_t kFirstExtraId = 0x1000;

// Looking up an extra id creates a null entry for it, which unregister erases again. Ids between
// the two ranges have no slot, so callers get null.
EventHotKeyRef* slot_for(uint32_t id) {
    if (id >= 1 && id <= 8) return &registered().by_id[id];
    if (id >= kFirstExtraId) return &registered().extra[id];
    return nullptr;
}

OSStatus on_hot_key(EventHandlerCallRef, EventRef event, void*) {
    EventHotKeyID key{};
    const OSStatus status = GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof key,
                                              nullptr, &key);
    // Only posts, so nothing of the application runs inside the Carbon callback. If the id cannot
    // be read, event_for_hot_key is given none and decides what is posted.
    post_event(event_for_hot_key(status == noErr ? std::optional<uint32_t>(key.id) : std::nullopt));
    return noErr;
}

EventHotKeyRef register_code(uint32_t key_code, uint32_t modifiers, uint32_t id) {
    EventHotKeyRef ref = nullptr;
    const OSStatus status = RegisterEventHotKey(key_code, modifiers, EventHotKeyID{kSignature, id},
                                                GetApplicationEventTarget(), 0, &ref);
    return status == noErr ? ref : nullptr;
}

struct SkyLight {
    CGSIsSymbolicHotKeyEnabledFn is_enabled = nullptr;
    CGSSetSymbolicHotKeyEnabledFn set_enabled = nullptr;
};

// Looked up at run time, giving both functions or nothing, so callers need not test the pointers.
// The library is left open because they point into it.
std::optional<SkyLight> load_skylight() {
    const platform::LoadedCode code = platform::dl_open(kSkyLightPath);
    if (code == nullptr) return std::nullopt;
    SkyLight s;
    s.is_enabled = reinterpret_cast<CGSIsSymbolicHotKeyEnabledFn>(platform::dl_sym(code, kCGSIsSymbolicHotKeyEnabledName));
    s.set_enabled =
        reinterpret_cast<CGSSetSymbolicHotKeyEnabledFn>(platform::dl_sym(code, kCGSSetSymbolicHotKeyEnabledName));
    if (s.is_enabled == nullptr || s.set_enabled == nullptr) return std::nullopt;
    return s;
}

std::filesystem::path was_file() { return std::filesystem::path(support_dir()) / "mackeys-was"; }

}  // namespace

bool install_handler() {
    const EventTypeSpec type{kEventClassKeyboard, kEventHotKeyPressed};
    return InstallEventHandler(GetApplicationEventTarget(), &on_hot_key, 1, &type, nullptr, nullptr) == noErr;
}

// Overwrites the slot, so an id that still holds a reference must go through unregister first or
// that reference is lost. On refusal the slot is left as it was.
bool register_chord(uint32_t id, const KeyChord& chord) {
    EventHotKeyRef* slot = slot_for(id);
    if (slot == nullptr) return false;
    const auto code = code_for_chord(chord);
    if (!code) return false;
    EventHotKeyRef ref = register_code(code->key_code, code->modifiers, id);
    if (ref == nullptr) return false;
    *slot = ref;
    return true;
}

void unregister(uint32_t id) {
    EventHotKeyRef* slot = slot_for(id);
    if (slot == nullptr) return;
    if (*slot != nullptr) UnregisterEventHotKey(*slot);
    if (id >= kFirstExtraId) {
        registered().extra.erase(id);
    } else {
        *slot = nullptr;
    }
}

bool set_main(const std::optional<KeyChord>& chord) {
    unregister(kIdMain);
    // Without a chord the default is used, so the main key cannot be switched off here. If
    // registration is refused, the old key is already gone.
    return register_chord(kIdMain, chord.value_or(default_main_chord()));
}

bool set_capture(uint8_t which, const std::optional<KeyChord>& chord) {
    if (which > 1) return false;
    const uint32_t id = kIdCapture + which;
    unregister(id);
    // Clearing a key counts as success.
    if (!chord) return true;
    return register_chord(id, *chord);
}

bool set_quick_tool(uint64_t index, const std::optional<KeyChord>& chord) {
    // Checked before narrowing to 32 bits, so a huge index cannot wrap into a valid id.
    if (index > 4) return false;
    const uint32_t id = kIdQuickTool + static_cast<uint32_t>(index);
    unregister(id);
    if (!chord) return true;
    return register_chord(id, *chord);
}

// All five or none. Old references are released first, which makes repeated calls harmless.
bool register_system_replacements(bool on) {
    auto& refs = registered().system;
    for (EventHotKeyRef& ref : refs) {
        if (ref != nullptr) UnregisterEventHotKey(ref);
        ref = nullptr;
    }
    if (!on) return true;
    bool refused = false;
    for (size_t i = 0; i < 5; ++i) {
        const SystemKey& key = kSystemKeys[i];
        refs[i] = register_code(key.key_code, key.modifiers, kIdSymbolicBase + static_cast<uint32_t>(key.symbolic));
        // Goes on after a refusal so that the log names every refused key.
        if (refs[i] == nullptr) {
            shell_log::write_line(fmt::format("mackeys: {} refused", key.text));
            refused = true;
        }
    }
    if (refused) {
        for (EventHotKeyRef& ref : refs) {
            if (ref != nullptr) UnregisterEventHotKey(ref);
            ref = nullptr;
        }
        return false;
    }
    return true;
}

void restore_system_keys() {
    const auto text = file_io::read_text(was_file());
    if (!text) return;
    const auto skylight = load_skylight();
    // Without SkyLight the file stays, so a later call can still restore the keys.
    if (!skylight) return;
    for (const auto& [number, enabled] : parse_system_keys(*text)) skylight->set_enabled(number, enabled);
    std::error_code ec;
    std::filesystem::remove(was_file(), ec);
}

bool set_system_keys(bool on) {
    if (on) {
        const auto skylight = load_skylight();
        if (!skylight) {
            shell_log::write_line("mackeys: SkyLight missing");
        } else {
            bool ok = true;
            std::error_code ec;
            // An existing file holds the state from before an earlier takeover. Reading the keys
            // again now could save them as off and lose the user's setting.
            if (!std::filesystem::exists(was_file(), ec)) {
                std::array<bool, 5> enabled{};
                for (size_t i = 0; i < 5; ++i) enabled[i] = skylight->is_enabled(kSystemKeys[i].symbolic);
                ok = file_io::write_text(was_file(), format_system_keys(enabled)).has_value();
            }
            // Stops at the first failure, including a failed save: no key is switched off unless
            // its former state is on disk.
            for (size_t i = 0; ok && i < 5; ++i) ok = skylight->set_enabled(kSystemKeys[i].symbolic, false) == 0;
            if (ok && register_system_replacements(true)) return true;
        }
    }
    // Reached when turning off and after any failure. The replacements go before the system's own
    // keys return, so the two are not active together. False therefore means the takeover is not
    // in force, not that an error occurred.
    register_system_replacements(false);
    restore_system_keys();
    return false;
}

}  // namespace shell::hotkeys
