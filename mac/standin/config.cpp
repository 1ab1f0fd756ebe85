/*
 * Turns the configuration text into a checked Config and keeps the process's current one.
 * parse_config splits the text into fields and passes each value to a parser for its kind; the
 * first error stops the parse and is returned with the field or item it concerns. The result sits
 * in one slot under config_lock, filled from the environment on first use, cleared and refilled by
 * reload_config, or overwritten by set_config. Callers get copies, so a later change does not
 * reach a Config they already hold.
 */
#include "mac/standin/config.hpp"

#include "mac/standin/keys.hpp"
#include "mac/standin/runtime.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

namespace standin {
namespace {

// Both ends of these ranges are allowed, and the error messages print the constants, so a changed
// limit shows up there too.
constexpr double kMaxDisplayPoints = 16384;
constexpr double kMinScale = 1;
constexpr double kMaxScale = 4;

// Strips blanks and tabs only. The result is a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Keeps empty parts and returns at least one, so callers may use front() and back() unchecked:
// "a,,b" gives three parts, and text without a separator gives itself.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Reads a decimal number (digits with an optional fraction) at the front of
// text, advancing past it.
std::optional<double> take_number(std::string_view& text) {
    // Signs and exponents are not part of a number here: "1e3" reads as 1 and leaves "e3" for the
    // caller to reject.
    size_t end = 0;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    if (end == 0) return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
    // The whole run of digits and dots must convert, which turns down "1.2.3". On failure text is
    // not advanced.
    if (ec != std::errc() || ptr != text.data() + end || !std::isfinite(value)) return std::nullopt;
    text.remove_prefix(end);
    return value;
}

// Consumes rest from left to right: size, optional scale, optional position.
// "1920x1080@2+1440-180" gives 1920 by 1080 points at scale 2, with x 1440 and y -180. Messages
// count displays from 1.
Result<DisplaySpec> parse_display(std::string_view text, size_t index) {
    const std::string where = fmt::format("displays: display {} \"{}\"", index + 1, text);
    std::string_view rest = trim(text);
    DisplaySpec d;
    const auto width = take_number(rest);
    if (!width || rest.empty() || (rest.front() != 'x' && rest.front() != 'X')) {
        return fail(where + ": expected WIDTHxHEIGHT");
    }
    rest.remove_prefix(1);
    const auto height = take_number(rest);
    if (!height) return fail(where + ": expected WIDTHxHEIGHT");
    // The floor comparison rejects fractions, so 1440.5x900 fails although take_number reads it.
    if (*width < 1 || *height < 1 || *width > kMaxDisplayPoints || *height > kMaxDisplayPoints ||
        *width != std::floor(*width) || *height != std::floor(*height)) {
        return fail(fmt::format("{}: size must be whole points from 1 to {}", where, kMaxDisplayPoints));
    }
    d.width = *width;
    d.height = *height;
    if (!rest.empty() && rest.front() == '@') {
        rest.remove_prefix(1);
        const auto scale = take_number(rest);
        if (!scale) return fail(where + ": expected a scale after \"@\"");
        if (*scale < kMinScale || *scale > kMaxScale) {
            return fail(fmt::format("{}: scale {} is not between {} and {}", where, *scale, kMinScale, kMaxScale));
        }
        d.scale = *scale;
    }
    if (!rest.empty()) {
        double position[2] = {0, 0};
        // Once anything follows the size and scale, both offsets are required, each with its own
        // sign; "+1440" alone fails in the second round.
        for (double& p : position) {
            if (rest.empty() || (rest.front() != '+' && rest.front() != '-')) {
                return fail(where + ": expected a position +X+Y");
            }
            const bool negative = rest.front() == '-';
            rest.remove_prefix(1);
            const auto value = take_number(rest);
            if (!value || *value != std::floor(*value) || *value > 1e6) {
                return fail(where + ": expected a position +X+Y in whole points");
            }
            p = negative ? -*value : *value;
        }
        d.x = position[0];
        d.y = position[1];
    }
    if (!rest.empty()) return fail(fmt::format("{}: unexpected \"{}\"", where, rest));
    return d;
}

// Strict comparison lets displays share an edge: widths covering 0 to 1440 and 1440 to 3360 give
// 1440 > 1440, which is false.
bool overlap(const DisplaySpec& a, const DisplaySpec& b) {
    return std::min(a.x + a.width, b.x + b.width) > std::max(a.x, b.x) &&
           std::min(a.y + a.height, b.y + b.height) > std::max(a.y, b.y);
}

Result<std::vector<DisplaySpec>> parse_displays(std::string_view value) {
    std::vector<DisplaySpec> displays;
    const auto parts = split(value, ',');
    for (size_t i = 0; i < parts.size(); ++i) {
        auto d = parse_display(parts[i], i);
        if (!d) return fail(d.error());
        displays.push_back(*d);
    }
    // The list cannot be empty here, since split returns at least one part and each part either
    // became a display or ended the parse.
    if (displays.front().x != 0 || displays.front().y != 0) {
        return fail("displays: the first display must lie at +0+0");
    }
    for (size_t i = 0; i < displays.size(); ++i) {
        // Comparing only with earlier displays checks each pair once and never a display with
        // itself.
        for (size_t j = 0; j < i; ++j) {
            if (overlap(displays[i], displays[j])) {
                return fail(fmt::format("displays: display {} overlaps display {}", i + 1, j + 1));
            }
        }
    }
    return displays;
}

// The match is exact and case-sensitive. The error lists "undetermined" as a choice only for a
// field that accepts it.
Result<Grant> parse_grant(std::string_view name, std::string_view value, bool allow_undetermined) {
    if (value == "granted") return Grant::Granted;
    if (value == "denied") return Grant::Denied;
    if (allow_undetermined && value == "undetermined") return Grant::Undetermined;
    return fail(fmt::format("{}: \"{}\" is not {}", name, value,
                            allow_undetermined ? "granted, denied or undetermined" : "granted or denied"));
}

Result<bool> parse_flag(std::string_view name, std::string_view value) {
    if (value == "1") return true;
    if (value == "0") return false;
    return fail(fmt::format("{}: \"{}\" is not 0 or 1", name, value));
}

// Blanks around each part and letter case are ignored, so "Cmd + Shift + 4" sets the command and
// shift flags and looks up the key "4".
Result<ChordSpec> parse_chord(std::string_view text) {
    const std::string where = fmt::format("held: chord \"{}\"", trim(text));
    const auto parts = split(trim(text), '+');
    ChordSpec chord;
    // Stops before the last part, which is the key. Writing the bound as i + 1 avoids subtracting
    // from an unsigned size.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string mod = lower(trim(parts[i]));
        uint64_t bit = 0;
        if (mod == "cmd" || mod == "command") {
            bit = kFlagCommand;
        } else if (mod == "shift") {
            bit = kFlagShift;
        } else if (mod == "option" || mod == "alt") {
            bit = kFlagOption;
        } else if (mod == "ctrl" || mod == "control") {
            bit = kFlagControl;
        } else {
            return fail(fmt::format("{}: unknown modifier \"{}\"", where, trim(parts[i])));
        }
        // Combined with OR, so naming a modifier twice changes nothing.
        chord.flags |= bit;
    }
    const auto code = key_code_named(lower(trim(parts.back())));
    if (!code) return fail(fmt::format("{}: unknown key \"{}\"", where, trim(parts.back())));
    chord.key_code = *code;
    return chord;
}

}  // namespace

// Starts from the defaults in Config and overrides the fields named in the text. Seen remembers
// which were given, both to reject repeats and to settle the defaults that depend on x11.
Result<Config> parse_config(std::string_view text) {
    Config config;
    std::set<std::string> seen;
    for (const std::string_view raw : split(text, ';')) {
        const std::string_view field = trim(raw);
        // Lets a trailing or doubled ";" pass.
        if (field.empty()) continue;
        const size_t eq = field.find('=');
        if (eq == std::string_view::npos) return fail(fmt::format("\"{}\": expected NAME=VALUE", field));
        const std::string name(trim(field.substr(0, eq)));
        const std::string_view value = trim(field.substr(eq + 1));
        if (!seen.insert(name).second) return fail(fmt::format("{}: given twice", name));
        if (value.empty()) return fail(fmt::format("{}: no value", name));
        if (name == "displays") {
            auto displays = parse_displays(value);
            if (!displays) return fail(displays.error());
            // Replaces the default display instead of adding to it.
            config.displays = std::move(*displays);
        } else if (name == "screen" || name == "post" || name == "mic") {
            auto grant = parse_grant(name, value, name == "mic");
            if (!grant) return fail(grant.error());
            (name == "screen" ? config.screen : name == "post" ? config.post : config.mic) = *grant;
        } else if (name == "sck" || name == "skylight" || name == "x11" || name == "dark" || name == "sound") {
            auto flag = parse_flag(name, value);
            if (!flag) return fail(flag.error());
            (name == "sck"        ? config.sck
             : name == "skylight" ? config.skylight
             : name == "x11"      ? config.x11
             : name == "sound"    ? config.sound
                                  : config.dark) = *flag;
        } else if (name == "held") {
            for (const std::string_view chord_text : split(value, ',')) {
                auto chord = parse_chord(chord_text);
                if (!chord) return fail(chord.error());
                config.held.push_back(*chord);
            }
        } else {
            return fail(fmt::format("unknown field \"{}\"", name));
        }
    }
    // On a desktop the program records as on the real system: through the
    // capture stream, with the desktop's sound.
    if (!seen.contains("sck")) config.sck = config.x11;
    // Done after the loop because x11 may stand anywhere in the text. With "sound=0;x11=1", sound
    // stays off while sck follows x11 and turns on.
    if (!seen.contains("sound")) config.sound = config.x11;
    return config;
}

namespace {

std::mutex config_lock;

// Never freed, so the configuration can still be read during static destruction. Callers must hold
// config_lock while using the reference.
std::optional<Config>& config_slot() {
    static auto* slot = new std::optional<Config>();
    return *slot;
}

}  // namespace

// The lock is held through the first read, so threads arriving together parse the environment once
// and see the same result.
Config current_config() {
    const std::lock_guard guard(config_lock);
    auto& slot = config_slot();
    if (!slot) {
        const char* text = std::getenv("VORLANTA_STANDIN");
        auto parsed = parse_config(text == nullptr ? "" : text);
        if (!parsed) fatal("VORLANTA_STANDIN: " + parsed.error());
        slot = std::move(*parsed);
    }
    return *slot;
}

// The lock is dropped before current_config takes it again, since std::mutex is not recursive. A
// thread that gets in between does the same first read itself.
void reload_config() {
    {
        const std::lock_guard guard(config_lock);
        config_slot().reset();
    }
    (void)current_config();
}

// If this runs before the first current_config, the environment variable is not read at all until
// a reload.
void set_config(Config config) {
    const std::lock_guard guard(config_lock);
    config_slot() = std::move(config);
}

}  // namespace standin
