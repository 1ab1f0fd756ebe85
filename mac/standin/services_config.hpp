// The stand-in services' part of the stand-in's configuration: entries
// "key=value" separated by ";" in the environment variable VORLANTA_STANDIN.
// Entries of other parts of the stand-in are left to them.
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

// Applies the services' entries of VORLANTA_STANDIN; an error stops the
// program with a message naming the entry.
void apply_service_settings_from_environment();

}  // namespace standin
