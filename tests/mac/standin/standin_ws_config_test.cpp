// The stand-in's configuration text: what each field accepts, and errors
// that name the field at fault.
#include "mac/standin/config.hpp"

#include <gtest/gtest.h>

namespace {

using standin::parse_config;

// Empty input is valid and not an error: it gives one display of 1440 by 900 at scale 1, with both
// grants given and the optional parts off.
TEST(StandinConfig, EmptyTextIsOneDisplayWithEverythingGranted) {
    const auto config = parse_config("");
    ASSERT_TRUE(config.has_value());
    ASSERT_EQ(config->displays.size(), 1u);
    EXPECT_EQ(config->displays[0].width, 1440);
    EXPECT_EQ(config->displays[0].height, 900);
    EXPECT_EQ(config->displays[0].scale, 1);
    EXPECT_EQ(config->screen, standin::Grant::Granted);
    EXPECT_EQ(config->post, standin::Grant::Granted);
    EXPECT_FALSE(config->sck);
    EXPECT_FALSE(config->skylight);
    EXPECT_TRUE(config->held.empty());
}

TEST(StandinConfig, ReadsEveryField) {
    // Also covers loose spelling: spaces around names, values and separators are dropped, and
    // modifier names may be capitalised.
    const auto config = parse_config(
        " displays = 1440x900@2, 1920x1080+1440-180 ; screen=denied;post=denied;mic=undetermined;sck=1;"
        "skylight=1;x11=0;dark=1;held=cmd+shift+f10,Ctrl+Option+a");
    ASSERT_TRUE(config.has_value()) << config.error();
    ASSERT_EQ(config->displays.size(), 2u);
    EXPECT_EQ(config->displays[0].scale, 2);
    EXPECT_EQ(config->displays[1].width, 1920);
    EXPECT_EQ(config->displays[1].x, 1440);
    // Offsets carry their own sign, so "+1440-180" puts the second display to the right of the
    // first and 180 points higher.
    EXPECT_EQ(config->displays[1].y, -180);
    // The second display names no scale and falls back to 1, without inheriting the 2 of the
    // first.
    EXPECT_EQ(config->displays[1].scale, 1);
    EXPECT_EQ(config->screen, standin::Grant::Denied);
    EXPECT_EQ(config->post, standin::Grant::Denied);
    EXPECT_EQ(config->mic, standin::Grant::Undetermined);
    EXPECT_TRUE(config->sck);
    EXPECT_TRUE(config->skylight);
    EXPECT_TRUE(config->dark);
    ASSERT_EQ(config->held.size(), 2u);
    EXPECT_EQ(config->held[0].key_code, 109);  // F10
    // Modifiers become the event flag bits of the platform: 20 is Command and 17 is Shift here, 18
    // is Control and 19 is Option in the next chord.
    EXPECT_EQ(config->held[0].flags, (1u << 20) | (1u << 17));
    // Zero is a real key code, so it cannot be used to mean that no key was given.
    EXPECT_EQ(config->held[1].key_code, 0);  // A
    EXPECT_EQ(config->held[1].flags, (1u << 18) | (1u << 19));
}

// On a desktop the capture stream and the desktop's sound are the default;
// either can still be turned off, or on without one.
TEST(StandinConfig, TheDesktopRecordsThroughTheStreamWithItsSoundUnlessTold) {
    // The rows with x11=1 and one other field show that the two defaults are decided separately:
    // turning off sck leaves sound on, and turning off sound leaves sck on.
    const struct {
        const char* text;
        bool sck, sound;
    } cases[] = {
        {"", false, false},
        {"x11=0", false, false},
        {"x11=1", true, true},
        {"x11=1; sck=0", false, true},
        {"x11=1; sound=0", true, false},
        {"sck=1; sound=1", true, true},
    };
    for (const auto& c : cases) {
        const auto config = parse_config(c.text);
        ASSERT_TRUE(config.has_value()) << c.text << ": " << config.error();
        EXPECT_EQ(config->sck, c.sck) << c.text;
        EXPECT_EQ(config->sound, c.sound) << c.text;
    }
}

TEST(StandinConfig, ErrorsNameTheField) {
    // Whole messages are compared, so a change of wording in the parser has to be repeated here.
    // Several rows sit just past a limit: scales 0 and 5 surround the range 1 to 4, and the second
    // display at +50+0 spans x 50 to 150, which cuts into the first one's 0 to 100.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"display=1x1", "unknown field \"display\""},
        {"displays", "\"displays\": expected NAME=VALUE"},
        {"displays=", "displays: no value"},
        {"displays=1440", "displays: display 1 \"1440\": expected WIDTHxHEIGHT"},
        {"displays=1440x900@0", "displays: display 1 \"1440x900@0\": scale 0 is not between 1 and 4"},
        {"displays=1440x900@5", "displays: display 1 \"1440x900@5\": scale 5 is not between 1 and 4"},
        {"displays=0x900", "displays: display 1 \"0x900\": size must be whole points from 1 to 16384"},
        {"displays=1440x900+10+0", "displays: the first display must lie at +0+0"},
        {"displays=100x100,100x100+50+0", "displays: display 2 overlaps display 1"},
        {"displays=100x100,100x100+100", "displays: display 2 \"100x100+100\": expected a position +X+Y"},
        {"displays=100x100 junk", "displays: display 1 \"100x100 junk\": expected a position +X+Y"},
        {"displays=100x100+0+0+5", "displays: display 1 \"100x100+0+0+5\": unexpected \"+5\""},
        {"screen=yes", "screen: \"yes\" is not granted or denied"},
        {"post=undetermined", "post: \"undetermined\" is not granted or denied"},
        {"mic=maybe", "mic: \"maybe\" is not granted, denied or undetermined"},
        {"sck=2", "sck: \"2\" is not 0 or 1"},
        {"held=cmd+f99", "held: chord \"cmd+f99\": unknown key \"f99\""},
        {"held=hyper+a", "held: chord \"hyper+a\": unknown modifier \"hyper\""},
        {"sck=1;sck=0", "sck: given twice"},
    };
    for (const auto& c : cases) {
        const auto config = parse_config(c.text);
        // Must stop the test on success, because error() may only be read when there is no value.
        ASSERT_FALSE(config.has_value()) << c.text;
        EXPECT_EQ(config.error(), c.error) << c.text;
    }
}

TEST(StandinConfigDeathTest, BadTextInTheEnvironmentStopsTheProgramNamingTheField) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child process, so the bad setting never enters this process's
    // environment and later tests keep theirs. Unlike parse_config, which returns the error,
    // reload_config ends the program, with the variable's name ahead of the same message.
    EXPECT_DEATH(
        {
            setenv("VORLANTA_STANDIN", "screen=sometimes", 1);
            standin::reload_config();
        },
        "VORLANTA_STANDIN: screen: \"sometimes\" is not granted or denied");
}

}  // namespace
