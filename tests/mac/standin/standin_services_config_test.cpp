// The stand-in services' configuration entries.
#include "mac/platform/audio_capture.hpp"
#include "mac/platform/carbon.hpp"
#include "mac/standin/avcapture/capture.hpp"
#include "mac/standin/carbon/carbon.hpp"
#include "mac/standin/services_config.hpp"
#include "mac/standin/skylight/skylight.hpp"

#include <gtest/gtest.h>

namespace {

// Feeds key and value strings to apply_service_setting and checks its three kinds of answer: an
// empty string for an entry taken, a message for a bad value, and nullopt for a key that belongs
// elsewhere. The settings outlive the call, so the fixture puts the services back after each test.
class StandinServicesConfig : public ::testing::Test {
protected:
    void TearDown() override {
        standin::skylight::set_present(false);
        standin::carbon::set_held_elsewhere({});
        standin::avcapture::set_authorization(AVAuthorizationStatusAuthorized);
        standin::avcapture::set_microphones({standin::avcapture::Microphone{}});
    }
};

TEST_F(StandinServicesConfig, EntriesChangeTheServices) {
    using standin::apply_service_setting;
    EXPECT_EQ(apply_service_setting("skylight", "1"), "");
    EXPECT_TRUE(standin::skylight::present());
    EXPECT_EQ(apply_service_setting("held", "cmd+shift+f9,cmd+option+f10"), "");
    EventHotKeyRef ref = nullptr;
    // Key code 101 is F9, so this asks for the first of the two held chords. The refusal leaves no
    // hot key to unregister.
    EXPECT_EQ(RegisterEventHotKey(101, cmdKey | shiftKey, EventHotKeyID{1, 2}, GetApplicationEventTarget(), 0, &ref),
              eventHotKeyExistsErr);
    EXPECT_EQ(apply_service_setting("mic", "undetermined"), "");
    EXPECT_EQ(apply_service_setting("mic_tone", "440"), "");
    EXPECT_EQ(apply_service_setting("mic_channels", "2"), "");
    // Entries of the rest of the stand-in are not the services' to judge.
    EXPECT_EQ(apply_service_setting("displays", "1440x900@2"), std::nullopt);
}

TEST_F(StandinServicesConfig, BadValuesNameTheEntry) {
    struct Case {
        const char* key;
        const char* value;
        const char* error;
    };
    // Each message repeats the whole entry, then the reason. In "cmd+a,," the first piece passes
    // and the empty one after the comma is quoted; "2x" shows that a number with trailing
    // characters is refused.
    const Case cases[] = {
        {"skylight", "yes", "skylight=yes: want 0 or 1"},
        {"held", "cmd+shift+f99", "held=cmd+shift+f99: \"cmd+shift+f99\" is not a chord such as cmd+shift+f9"},
        {"held", "cmd+a,,", "held=cmd+a,,: \"\" is not a chord such as cmd+shift+f9"},
        {"mic", "maybe", "mic=maybe: want granted, denied, restricted or undetermined"},
        {"mic_answer", "", "mic_answer=: want grant or deny"},
        {"mic_rate", "100", "mic_rate=100: a number out of range"},
        {"mic_channels", "2x", "mic_channels=2x: a number out of range"},
    };
    // An empty string or nullopt would fail here too.
    for (const Case& c : cases) EXPECT_EQ(standin::apply_service_setting(c.key, c.value), c.error) << c.key;
}

}  // namespace
