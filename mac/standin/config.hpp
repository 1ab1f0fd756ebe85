// The stand-in's configuration: which displays exist, which privacy grants
// the process holds and which optional frameworks are present. It is read
// once from the environment variable VORLANTA_STANDIN:
//
//   VORLANTA_STANDIN="displays=1440x900@2,1920x1080+1440-180;screen=denied"
//
// Fields are NAME=VALUE separated by ";" (blanks around either are ignored),
// each field at most once:
//   displays  = DISPLAY["," DISPLAY]...  DISPLAY = W "x" H ["@" SCALE] [X Y]
//               W, H: points (1..16384); SCALE: 1 to 4 (default 1);
//               X, Y: signed offsets written "+N" or "-N", global points with
//               the origin at the first display's top-left corner, y down.
//               The first display lies at +0+0; displays may not overlap.
//   screen    = granted | denied     screen recording (grabs show other
//                                    applications' windows)
//   post      = granted | denied     posting events to the system
//   mic       = granted | denied | undetermined
//   sck       = 0 | 1                ScreenCaptureKit present (default: as x11)
//   sound     = 0 | 1                microphones and the system's sound from
//                                    the desktop's sound server, none without
//                                    one (default: as x11); else fake devices
//   skylight  = 0 | 1                SkyLight present
//   x11       = 0 | 1                mirror windows on the X display
//   dark      = 0 | 1                dark appearance at start
//   held      = CHORD["," CHORD]...  key chords other applications hold,
//               CHORD = [MOD "+"]... KEY, MOD one of cmd, shift, option
//               (alt), ctrl (control); KEY a letter, a digit or f1..f20
// Without the variable: one 1440x900 display at scale 1, everything
// granted, no ScreenCaptureKit, no SkyLight, no X mirror, fake microphones,
// light appearance.
#pragma once

#include "core/base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct DisplaySpec {
    double width = 0;   // points
    double height = 0;  // points
    double scale = 1;
    double x = 0;  // global points, top-left origin
    double y = 0;
};

// Whether the process holds a grant: microphone access has a third state.
enum class Grant : uint8_t { Granted, Denied, Undetermined };

// A key chord: a US-layout virtual key code and modifier flags in the
// platform's event-flag bits (shift 1 << 17, control 1 << 18, option
// 1 << 19, command 1 << 20).
struct ChordSpec {
    uint16_t key_code = 0;
    uint64_t flags = 0;
    friend bool operator==(const ChordSpec&, const ChordSpec&) = default;
};

struct Config {
    std::vector<DisplaySpec> displays{DisplaySpec{1440, 900, 1, 0, 0}};
    Grant screen = Grant::Granted;
    Grant post = Grant::Granted;
    Grant mic = Grant::Granted;
    bool sck = false;
    bool skylight = false;
    bool x11 = false;
    bool sound = false;
    bool dark = false;
    std::vector<ChordSpec> held;
};

// Reads configuration text in the grammar above. Errors name the field:
// "displays: scale 0 is not between 1 and 4".
Result<Config> parse_config(std::string_view text);

// The process's configuration: VORLANTA_STANDIN read on first use (a bad
// text stops the program with its error), or what the control API set.
Config current_config();

// Replaces the process's configuration (the control API's reset).
void set_config(Config config);

// Reads VORLANTA_STANDIN again, as on first use.
void reload_config();

}  // namespace standin
