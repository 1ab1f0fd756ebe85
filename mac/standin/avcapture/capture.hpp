// The stand-in's capture devices: fake microphones that produce silence or a
// sine at a configured rate, shape and buffer size, and the authorisation
// status the system would answer for the microphone.
#pragma once

#include "mac/platform/types.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace standin::avcapture {

struct Microphone {
    std::string name = "Stand-in Microphone";
    std::string unique_id = "standin-microphone";
    uint32_t sample_rate = 48000;
    uint32_t channels = 1;
    bool is_float = true;  // 32-bit floats; otherwise signed 16-bit integers
    bool interleaved = true;
    uint32_t frames_per_buffer = 1024;
    // A sine of this frequency and peak (channel c at peak / (c + 1), so the
    // channels can be told apart); 0 Hz gives silence.
    double tone_hz = 0;
    double peak = 0.5;
    // The sound server's source this device records, as 32-bit floats;
    // empty for a fake device.
    std::string server_source;
};

void install_avcapture();

// The audio devices, the first being the default. Unless set: the sound
// server's sources when the configuration takes sound from the server (none
// when no server runs), else one silent fake microphone.
void set_microphones(std::vector<Microphone> microphones);
// Forgets the microphones set: the devices are found again as unless set.
void find_microphones();

// What authorizationStatusForMediaType: answers (0 not determined, 1
// restricted, 2 denied, 3 authorised), and what the user answers when asked
// while it is 0. Restricted or denied: no device input can be made. Not
// determined: inputs deliver silence.
void set_authorization(NSInteger status);
void set_request_answer(bool grant);

// How many times the user was asked.
int requests_made();

// Every microphone found so far goes away, as an unplugged device does: its
// device answers as no longer connected, its running sessions deliver no more
// buffers and still answer as running. Devices found afterwards work again.
void unplug_microphones();

}  // namespace standin::avcapture
