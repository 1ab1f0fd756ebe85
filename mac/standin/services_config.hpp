// Settings of the stand-in services, one "key=value" entry at a time, for
// tests and harnesses; at start the services take their part of the
// stand-in's configuration (mac/standin/config.hpp).
//
//   skylight=1                  the private SkyLight framework is present (default 0)
//   held=cmd+shift+f9,ctrl+f2   chords other applications hold as hot keys
//   mic=granted|denied|restricted|undetermined   the microphone permission
//   mic_answer=grant|deny       what the user answers when asked
//   mic_tone=440                the default microphone's sine in Hz (0: silence)
//   mic_rate=48000              its sample rate
//   mic_channels=1              its channel count
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace standin {

// Applies one entry when its key belongs to the services. None when the key
// is not theirs; otherwise an empty text, or the error naming the entry.
std::optional<std::string> apply_service_setting(std::string_view key, std::string_view value);

// Applies the current configuration's SkyLight, held chords and microphone
// fields (at start, from the environment; after the control API's configure).
void apply_service_settings_from_environment();

}  // namespace standin
