// The desktop's sound server (PulseAudio, or PipeWire through its PulseAudio
// service) as the stand-in's source of sound: its input sources are the
// microphones, the monitor of its default output is the system's sound.
#pragma once

#include "mac/platform/media.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace standin::sound {

struct Source {
    std::string name;         // the server's name, which a stream opens
    std::string description;  // what a person sees
};

// The server's input sources, the default one first, monitors of outputs
// left out; nothing when no server answers within a second.
std::optional<std::vector<Source>> microphones();

// What a stream opens for the system's sound: the monitor of the default
// output.
inline constexpr const char* system_sound = "@DEFAULT_MONITOR@";

// A recording stream of one source as interleaved 32-bit floats.
class Stream {
public:
    // Nothing when no server runs or it refuses the source.
    static std::unique_ptr<Stream> open(const std::string& source, uint32_t rate, uint32_t channels,
                                        uint32_t frames_per_read);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Blocks until `out` (a whole number of frames) is full; false once the
    // server has gone.
    bool read(std::span<float> out);

    // How long ago, in microseconds, the first sample not yet read was heard
    // (the server's buffering); 0 when unknown.
    uint64_t latency_us();

private:
    explicit Stream(void* handle) : handle_(handle) {}
    void* handle_;
};

// The host-clock time at which the first of the `frames` frames just read
// was heard: now, less what the server still holds and the frames' length.
// A source that starts in a burst or is buffered deeply still lands where
// its sound was.
CMTime heard_at(Stream& stream, uint32_t frames, uint32_t rate);

}  // namespace standin::sound
