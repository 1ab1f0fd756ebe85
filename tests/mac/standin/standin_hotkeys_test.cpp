// The stand-in's Carbon hot keys and SkyLight's symbolic hot keys.
#include "mac/platform/carbon.hpp"
#include "mac/platform/skylight.hpp"
#include "mac/standin/carbon/carbon.hpp"
#include "mac/standin/skylight/skylight.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

using standin::carbon::Chord;

constexpr OSType kSignature = four_char_code("PmTx");

// Registrations made by a test are given back after it.
class StandinHotKeys : public ::testing::Test {
protected:
    // Handlers go before the last pump. They point at Seen objects local to the test body, which
    // are gone by now, so a press still queued must find none of them. That final run empties the
    // queue, so the next test does not receive this one's presses.
    void TearDown() override {
        for (EventHotKeyRef ref : refs_) UnregisterEventHotKey(ref);
        for (EventHandlerRef handler : handlers_) RemoveEventHandler(handler);
        standin::carbon::set_held_elsewhere({});
        standin::carbon::run_pending_presses();
    }

    // Records the registration for TearDown only when it succeeds. On refusal a caller's out is
    // still written, so it never keeps an old value.
    OSStatus hold(UInt32 code, UInt32 modifiers, UInt32 id, EventHotKeyRef* out = nullptr) {
        EventHotKeyRef ref = nullptr;
        const OSStatus status =
            RegisterEventHotKey(code, modifiers, EventHotKeyID{kSignature, id}, GetApplicationEventTarget(), 0, &ref);
        if (status == noErr) refs_.push_back(ref);
        if (out != nullptr) *out = ref;
        return status;
    }

    // Drops the reference from refs_ first, so that TearDown does not unregister it a second time.
    void forget(EventHotKeyRef ref) {
        std::erase(refs_, ref);
        EXPECT_EQ(UnregisterEventHotKey(ref), noErr);
    }

    // The user pointer is handed to the handler as it stands and must outlive every pump run while
    // the handler is installed.
    EventHandlerRef install(EventHandlerUPP handler, void* user, UInt32 kind = kEventHotKeyPressed) {
        const EventTypeSpec type{kEventClassKeyboard, kind};
        EventHandlerRef ref = nullptr;
        EXPECT_EQ(InstallEventHandler(GetApplicationEventTarget(), handler, 1, &type, user, &ref), noErr);
        handlers_.push_back(ref);
        return ref;
    }

    std::vector<EventHotKeyRef> refs_;
    std::vector<EventHandlerRef> handlers_;
};

TEST_F(StandinHotKeys, AChordBelongsToOneRegistrationAtATime) {
    EventHotKeyRef first = nullptr;
    ASSERT_EQ(hold(101, cmdKey | shiftKey, 2, &first), noErr);
    // The same chord again, under any id and by this very process: refused.
    EventHotKeyRef again = reinterpret_cast<EventHotKeyRef>(1);
    // Called directly rather than through hold(), whose own reference starts as null and would
    // hide whether a refusal writes to it.
    EXPECT_EQ(RegisterEventHotKey(101, cmdKey | shiftKey, EventHotKeyID{kSignature, 9}, GetApplicationEventTarget(),
                                  0, &again),
              eventHotKeyExistsErr);
    // It began as a non-null value, so null here shows that the refused call cleared it.
    EXPECT_EQ(again, nullptr);
    // Other modifiers make another chord.
    EXPECT_EQ(hold(101, cmdKey | optionKey, 3), noErr);
    // Given back, the chord is free again; a stale reference is refused.
    forget(first);
    EXPECT_EQ(UnregisterEventHotKey(first), eventHotKeyInvalidErr);
    EXPECT_EQ(hold(101, cmdKey | shiftKey, 4), noErr);
}

TEST_F(StandinHotKeys, ChordsHeldByAnotherApplicationAreRefused) {
    // Key code 101 is f9, so this takes the very chord that the next line asks for. The two after
    // it differ in one part each, first the modifiers and then the key, and are free.
    standin::carbon::set_held_elsewhere({*standin::carbon::parse_chord("cmd+shift+f9")});
    EXPECT_EQ(hold(101, cmdKey | shiftKey, 2), eventHotKeyExistsErr);
    EXPECT_EQ(hold(101, cmdKey | optionKey, 2), noErr);
    EXPECT_EQ(hold(109, cmdKey | shiftKey, 3), noErr);
}

TEST(StandinHotKeyChords, ReadFromText) {
    struct Case {
        const char* text;
        std::optional<Chord> want;
    };
    // Case and the order of modifiers do not matter, and alt and option are the same. A key may
    // stand without modifiers, but modifiers without a key are no chord. The code of "a" is 0, so
    // failure has to be nullopt and not a zero code.
    const Case cases[] = {
        {"cmd+shift+f10", Chord{109, cmdKey | shiftKey}},
        {"Ctrl+Cmd+Shift+4", Chord{21, controlKey | cmdKey | shiftKey}},
        {"option+a", Chord{0, optionKey}},
        {"alt+control+z", Chord{6, optionKey | controlKey}},
        {"f12", Chord{111, 0}},
        {"cmd+f13", std::nullopt},
        {"cmd+", std::nullopt},
        {"hyper+a", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(standin::carbon::parse_chord(c.text), c.want) << c.text;
    // Event flags and Carbon modifiers use different bits, and option and control stand in
    // opposite order in the two, so a plain shift of the bits could not convert them.
    EXPECT_EQ(standin::carbon::modifiers_from_event_flags(0x100000 | 0x20000), cmdKey | shiftKey);
    EXPECT_EQ(standin::carbon::modifiers_from_event_flags(0x80000 | 0x40000), optionKey | controlKey);
}

// What one handler received, and the status it returns: noErr ends the event's way,
// eventNotHandledErr lets it go on to the next handler.
struct Seen {
    std::vector<UInt32> ids;
    OSStatus answer = noErr;
};

// Notes the id only if it can be read and carries this file's signature, but returns the chosen
// answer either way.
OSStatus on_press(EventHandlerCallRef, EventRef event, void* user) {
    auto* seen = static_cast<Seen*>(user);
    EventHotKeyID id{};
    if (GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id, nullptr, &id) ==
            noErr &&
        id.signature == kSignature) {
        seen->ids.push_back(id.id);
    }
    return seen->answer;
}

TEST_F(StandinHotKeys, AMatchingPressReachesTheHandlerOnceWhenTheEventsRun) {
    Seen seen;
    install(on_press, &seen);
    ASSERT_EQ(hold(20, cmdKey | shiftKey, 7), noErr);
    // Other chords and plain keys stay with the key window.
    EXPECT_FALSE(standin::carbon::take_key_press(20, cmdKey));
    EXPECT_FALSE(standin::carbon::take_key_press(21, cmdKey | shiftKey));
    int woken = 0;
    standin::carbon::set_wake([&woken] { ++woken; });
    EXPECT_TRUE(standin::carbon::take_key_press(20, cmdKey | shiftKey));
    standin::carbon::deliver_presses_through_event_pump();
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(seen.ids.empty());  // not before the event pump runs
    // The result is the number of presses run. The second call returns 0 because the first emptied
    // the queue.
    EXPECT_EQ(standin::carbon::run_pending_presses(), 1);
    EXPECT_EQ(seen.ids, std::vector<UInt32>{7});
    EXPECT_EQ(standin::carbon::run_pending_presses(), 0);
    EXPECT_EQ(seen.ids.size(), 1u);
}

TEST_F(StandinHotKeys, TheLatestHandlerGoesFirstAndTheFirstThatHandlesEndsIt) {
    Seen early, late, releases;
    install(on_press, &early);
    install(on_press, &releases, kEventHotKeyReleased);
    install(on_press, &late);
    ASSERT_EQ(hold(23, cmdKey | shiftKey, 440), noErr);
    // The first press goes to late, which declines it, and so on to early. For the second late
    // answers noErr and early is not asked, hence two ids against one. The handler for releases
    // sees neither press.
    late.answer = eventNotHandledErr;
    standin::carbon::take_key_press(23, cmdKey | shiftKey);
    standin::carbon::run_pending_presses();
    late.answer = noErr;
    standin::carbon::take_key_press(23, cmdKey | shiftKey);
    standin::carbon::run_pending_presses();
    EXPECT_EQ(late.ids, (std::vector<UInt32>{440, 440}));
    EXPECT_EQ(early.ids, std::vector<UInt32>{440});
    EXPECT_TRUE(releases.ids.empty());
}

TEST(StandinHotKeyEvents, OnlyTheHotKeyIdCanBeRead) {
    OpaqueEventRef* none = nullptr;
    EventHotKeyID id{};
    // A null event is answered with paramErr and is not read.
    EXPECT_EQ(GetEventParameter(none, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id, nullptr, &id),
              paramErr);
}

// ---- SkyLight ----------------------------------------------------------------

class StandinSkyLight : public ::testing::Test {
protected:
    // The fixture is built anew for each test, and so is its directory. A forked child inherits
    // the variable and so works on the same one.
    void SetUp() override { setenv("VORLANTA_STANDIN_DIR", dir_.path().c_str(), 1); }
    void TearDown() override {
        // Presence is state of the whole process. Left on, it would break the test that expects no
        // symbols at first, depending on the order in which tests run.
        standin::skylight::set_present(false);
        unsetenv("VORLANTA_STANDIN_DIR");
    }
    test::TempDir dir_;
};

TEST_F(StandinSkyLight, AbsentUnlessConfigured) {
    EXPECT_EQ(standin::skylight::symbol(kCGSIsSymbolicHotKeyEnabledName), nullptr);
    standin::skylight::set_present(true);
    EXPECT_NE(standin::skylight::symbol(kCGSIsSymbolicHotKeyEnabledName), nullptr);
    EXPECT_NE(standin::skylight::symbol(kCGSSetSymbolicHotKeyEnabledName), nullptr);
    // Even when SkyLight is present, a name it does not offer gives null, so callers must check
    // each symbol.
    EXPECT_EQ(standin::skylight::symbol("CGSGetSymbolicHotKeyValue"), nullptr);
}

TEST_F(StandinSkyLight, StatesOutliveTheProcessThatSetThem) {
    standin::skylight::set_present(true);
    const auto is_enabled =
        reinterpret_cast<CGSIsSymbolicHotKeyEnabledFn>(standin::skylight::symbol(kCGSIsSymbolicHotKeyEnabledName));
    const auto set_enabled =
        reinterpret_cast<CGSSetSymbolicHotKeyEnabledFn>(standin::skylight::symbol(kCGSSetSymbolicHotKeyEnabledName));
    // Keys that nobody has set count as enabled.
    for (const CGSSymbolicHotKey key : {28, 29, 30, 31, 184}) EXPECT_TRUE(is_enabled(key)) << key;
    // Another process switches keys off and ends without switching them back.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Stops at the first call that fails and reports it through the exit status. Key 184 goes
        // off and on again, to tell a key switched back from one never touched.
        const bool ok = set_enabled(29, false) == 0 && set_enabled(184, false) == 0 && set_enabled(184, true) == 0;
        // _exit leaves without running destructors or exit handlers, so the child does not tear
        // down the fixture and its directory while the parent still needs them.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child ensures that its changes are complete before the parent reads them.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(is_enabled(28));
    EXPECT_FALSE(is_enabled(29));
    EXPECT_TRUE(is_enabled(184));
    // Only keys that were set are listed: 184 stays as an explicit true, while 28, enabled by
    // default, is absent.
    EXPECT_EQ(standin::skylight::states(), (std::map<CGSSymbolicHotKey, bool>{{29, false}, {184, true}}));
}

}  // namespace
