// The microphone: a capture session whose sample-buffer delegate hands every
// buffer, as stereo floats, to the one audio sink registered in the process
// (a recording's mixer track, or the settings' level meter).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mac/platform/types.hpp"
#include "mac/video/live_recording.hpp"

namespace mic {

struct MicCapture {
    bool started = false;
    id session = nullptr;  // owned until mic::stop
    id device = nullptr;   // owned until mic::stop
};

// Starts the named device (the default one when the name is absent or names
// no device) with `sink` registered. Not started, and the sink dropped, when
// no session can be set up; nothing is reported then.
MicCapture start(const std::optional<std::string>& device, AudioSink sink);

// Stops and releases a started session, then drops the registered sink; a
// capture that never started is left alone.
void stop(MicCapture& capture);

// Whether a started capture's device went away (unplugged, switched off);
// a capture that never started has lost nothing.
bool device_lost(const MicCapture& capture);

// The system's answer for the microphone: 0 not determined, 1 restricted,
// 2 denied, 3 authorised.
NSInteger authorization_status();

// The audio capture devices, autoreleased.
std::vector<id> list_devices();

// The delegate's captureOutput:didOutputSampleBuffer:fromConnection:.
void on_sample(id self, SEL, id output, id sample, id connection);

// A sink that keeps the loudest absolute sample of each call (at most 1.0;
// 0 for no frames) in `level`.
AudioSink level_meter(std::shared_ptr<std::atomic<float>> level);

}  // namespace mic
