#include "mac/standin/services_config.hpp"

#include "mac/platform/audio_capture.hpp"
#include "mac/standin/avcapture/capture.hpp"
#include "mac/standin/carbon/carbon.hpp"
#include "mac/standin/config.hpp"
#include "mac/standin/runtime.hpp"
#include "mac/standin/skylight/skylight.hpp"

#include <charconv>

namespace standin {
namespace {

// The whole text must be one decimal number within the inclusive bounds. A sign, a blank or an
// overflow fails the parse, and "48000Hz" fails because the parse stops at the "H", short of the
// end.
std::optional<uint32_t> number(std::string_view text, uint32_t low, uint32_t high) {
    uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

std::string bad(std::string_view key, std::string_view value, std::string_view want) {
    return std::string(key) + "=" + std::string(value) + ": " + std::string(want);
}

// The default microphone as the entries so far describe it.
avcapture::Microphone& configured_microphone() {
    // Kept across entries, so mic_rate=44100 followed by mic_channels=2 yields a microphone with
    // both.
    static avcapture::Microphone m;
    return m;
}

}  // namespace

std::optional<std::string> apply_service_setting(std::string_view key, std::string_view value) {
    if (key == "skylight") {
        if (value != "0" && value != "1") return bad(key, value, "want 0 or 1");
        skylight::set_present(value == "1");
        return std::string();
    }
    if (key == "held") {
        // The chords are collected first and handed over after the last one parses, so one bad
        // chord drops the whole entry. An empty value hands over an empty list.
        std::vector<carbon::Chord> chords;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view one = rest.substr(0, comma);
            const auto chord = carbon::parse_chord(one);
            if (!chord) return bad(key, value, "\"" + std::string(one) + "\" is not a chord such as cmd+shift+f9");
            chords.push_back(*chord);
            // Without the npos test, npos + 1 would wrap to 0 and the last chord would be parsed
            // again without end.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        carbon::set_held_elsewhere(std::move(chords));
        return std::string();
    }
    if (key == "mic") {
        // The real statuses are zero or greater, which leaves -1 free to mark an unknown word.
        const NSInteger status = value == "granted"        ? AVAuthorizationStatusAuthorized
                                 : value == "denied"       ? AVAuthorizationStatusDenied
                                 : value == "restricted"   ? AVAuthorizationStatusRestricted
                                 : value == "undetermined" ? AVAuthorizationStatusNotDetermined
                                                           : -1;
        if (status < 0) return bad(key, value, "want granted, denied, restricted or undetermined");
        avcapture::set_authorization(status);
        return std::string();
    }
    if (key == "mic_answer") {
        if (value != "grant" && value != "deny") return bad(key, value, "want grant or deny");
        avcapture::set_request_answer(value == "grant");
        return std::string();
    }
    if (key == "mic_tone" || key == "mic_rate" || key == "mic_channels") {
        const auto n = key == "mic_tone"   ? number(value, 0, 20000)
                       : key == "mic_rate" ? number(value, 8000, 192000)
                                           : number(value, 1, 8);
        if (!n) return bad(key, value, "a number out of range");
        avcapture::Microphone& m = configured_microphone();
        if (key == "mic_tone") m.tone_hz = *n;
        if (key == "mic_rate") m.sample_rate = *n;
        if (key == "mic_channels") m.channels = *n;
        avcapture::set_microphones({m});
        return std::string();
    }
    return std::nullopt;
}

void apply_service_settings_from_environment() {
    // The stand-in's configuration holds the fields the services share with
    // the rest of it: SkyLight's presence, the chords held elsewhere and the
    // microphone permission.
    const Config config = current_config();
    skylight::set_present(config.skylight);
    std::vector<carbon::Chord> held;
    for (const ChordSpec& chord : config.held) {
        // The configuration keeps modifiers as event flags, while a chord carries Carbon's
        // modifier bits, so they are converted here; the key code passes unchanged.
        held.push_back(carbon::Chord{chord.key_code, carbon::modifiers_from_event_flags(chord.flags)});
    }
    carbon::set_held_elsewhere(std::move(held));
    avcapture::set_authorization(config.mic == Grant::Granted  ? AVAuthorizationStatusAuthorized
                                 : config.mic == Grant::Denied ? AVAuthorizationStatusDenied
                                                               : AVAuthorizationStatusNotDetermined);
}

}  // namespace standin
