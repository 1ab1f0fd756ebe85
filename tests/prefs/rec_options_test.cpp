/*
 * Pins down the text form of RecOptions: name=value pairs joined by semicolons, with device names
 * percent-escaped. parse starts from the defaults, so each case states what it expects as an edit
 * of a default object. The random test at the end sends options through to_text, the settings trim
 * and parse, and expects equal options back.
 */
#include "core/prefs/rec_options.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/app/settings.hpp"
#include "core/base/text.hpp"

namespace {

TEST(RecOptions, DefaultsAndTheirText) {
    const RecOptions d;
    // A device that is not set leaves out its micdev or camdev pair.
    EXPECT_EQ(d.to_text(), "mic=1;sys=1;cam=0;campos=750,750;cursor=1;fps=30;count=1");
    for (std::string_view v : {"", "   \t", ";;;", "nothing"}) EXPECT_EQ(RecOptions::parse(v), d) << v;
    EXPECT_EQ(d.debug_text(),
              "RecOptions { mic: true, mic_device: none, system_audio: true, webcam: false, webcam_device: none, "
              "webcam_pos: (750, 750), cursor: true, quality: Standard30, countdown: true }");
}

TEST(RecOptions, ParseRules) {
    struct Case {
        std::string_view text;
        // An empty edit means the text must parse to the defaults.
        void (*edit)(RecOptions&);
    };
    // Names are trimmed and case-sensitive, while switch values must be exactly 0 or 1. A bad
    // switch value keeps the earlier one, but a bad or empty device name clears the earlier name.
    // campos needs exactly two numbers from 0 to 1000, with blanks and a plus sign allowed.
    const Case cases[] = {
        {"mic=0;sys=0", [](RecOptions& o) { o.mic = false, o.system_audio = false; }},
        {" mic =0", [](RecOptions& o) { o.mic = false; }},
        {"mic= 0", [](RecOptions&) {}},
        {"mic=1;mic=0", [](RecOptions& o) { o.mic = false; }},
        {"mic=0;mic=yes", [](RecOptions& o) { o.mic = false; }},
        {"mic=00;cam=true;cursor=0;count=0", [](RecOptions& o) { o.cursor = false, o.countdown = false; }},
        {"Mic=0", [](RecOptions&) {}},
        {"fps=60", [](RecOptions& o) { o.quality = RecQuality::Smooth60; }},
        {"fps=60 ;count=1", [](RecOptions&) {}},
        {"fps=45", [](RecOptions&) {}},
        {"fps=60;fps=30", [](RecOptions&) {}},
        {"campos=1000,0", [](RecOptions& o) { o.webcam_pos = {1000, 0}; }},
        {"campos= 12 ,+7", [](RecOptions& o) { o.webcam_pos = {12, 7}; }},
        {"campos=1001,5", [](RecOptions&) {}},
        {"campos=5", [](RecOptions&) {}},
        {"campos=1,2,3", [](RecOptions&) {}},
        {"campos=-1,5", [](RecOptions&) {}},
        {"campos=70000,5", [](RecOptions&) {}},
        {"campos=,5", [](RecOptions&) {}},
        {"micdev=USB%20Mic", [](RecOptions& o) { o.mic_device = "USB Mic"; }},
        {"micdev=a%3Bb%3Dc", [](RecOptions& o) { o.mic_device = "a;b=c"; }},
        {"micdev=a%3bb%3dc", [](RecOptions& o) { o.mic_device = "a;b=c"; }},
        {"micdev=A;micdev=B", [](RecOptions& o) { o.mic_device = "B"; }},
        {"micdev=A;micdev=%4", [](RecOptions&) {}},
        {"micdev=A;micdev=%zz", [](RecOptions&) {}},
        {"micdev=A;micdev=", [](RecOptions&) {}},
        {"micdev=%FF", [](RecOptions&) {}},  // not UTF-8
        {"micdev=a=b", [](RecOptions& o) { o.mic_device = "a=b"; }},
        {"camdev=Cam%0A1;cam=1", [](RecOptions& o) { o.webcam_device = "Cam\n1", o.webcam = true; }},
    };
    for (const Case& c : cases) {
        RecOptions want;
        c.edit(want);
        EXPECT_EQ(RecOptions::parse(c.text), want) << c.text;
    }
}

TEST(RecOptions, EscapeValue) {
    EXPECT_EQ(settings::escape_value("Mic;A=1%"), "Mic%3BA%3D1%25");
    // Control characters are escaped byte by byte, so U+0085 becomes %C2%85, while the accented
    // letter in the next check stays as it is.
    EXPECT_EQ(settings::escape_value("a\nb\x7F" "c\xC2\x85" "d"), "a%0Ab%7Fc%C2%85d");
    EXPECT_EQ(settings::escape_value("Caf\xC3\xA9 mic, 2"), "Caf\xC3\xA9 mic, 2");
    // Trailing white space would be trimmed away with the line.
    EXPECT_EQ(settings::escape_value(" a b \xE3\x80\x80"), " a b%20%E3%80%80");
    EXPECT_EQ(settings::escape_value("  "), "%20%20");
}

// Random names made of the characters that need care, written and read back.
TEST(RecOptions, DeviceNamesRoundTrip) {
    // The 2 and F can follow a percent sign by chance: a name %2F must be written %252F, or it
    // would read back as a slash.
    const char32_t alphabet[] = {'a', 'Z', ' ', ';', '=', '%', ',', '\n', '\r', '\t', 0x01, 0x7F, 0x85, 0x9F,
                                 0xA0, 0xE9, 0x2028, 0x3000, 0x1F600, '+', '2', 'F'};
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        RecOptions o;
        std::string mic, cam;
        // At least one character, since an empty device name reads back as no device.
        const int n = 1 + int(rng() % 12);
        for (int i = 0; i < n; ++i) text::append_utf8(mic, alphabet[rng() % std::size(alphabet)]);
        for (int i = 0; i < n; ++i) text::append_utf8(cam, alphabet[rng() % std::size(alphabet)]);
        o.mic_device = mic;
        if (round % 2) o.webcam_device = cam;
        o.mic = rng() % 2, o.system_audio = rng() % 2, o.webcam = rng() % 2, o.cursor = rng() % 2;
        o.countdown = rng() % 2;
        o.quality = rng() % 2 ? RecQuality::Smooth60 : RecQuality::Standard30;
        // The remainder by 1001 covers 0 to 1000, the full range parse accepts.
        o.webcam_pos = {uint16_t(rng() % 1001), uint16_t(rng() % 1001)};
        const std::string written = o.to_text();
        ASSERT_EQ(written.find('\n'), std::string::npos);
        // The settings reader trims the value before parsing it.
        EXPECT_EQ(RecOptions::parse(text::trim(written)), o) << written;
        EXPECT_EQ(RecOptions(o).debug_text(), o.debug_text());
    }
}

}  // namespace
