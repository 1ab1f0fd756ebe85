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

// When the first frame of each read of a stream was heard, in host-clock
// seconds. The server's measure of it (now, less what the server still holds
// and the read's length) lets a source that starts in a burst or is buffered
// deeply land where its sound was, but on a busy machine it jumps by tens of
// milliseconds from one read to the next, which a recording takes for gaps
// and overlaps in the sound. So, as a device's own clock does, each read is
// stamped a read's length after the one before; the measure only steers that
// line a little each read, and one more than a tenth of a second off it (the
// server dropped sound, or the reader fell behind its buffer) starts the line
// anew.
class ReadClock {
public:
    double stamp(double measured, double length);

private:
    std::optional<double> next_;  // when the next read's first frame was heard
};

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

    // The host-clock time at which the first of the `frames` frames just read
    // was heard, on the stream's ReadClock.
    CMTime heard_at(uint32_t frames, uint32_t rate);

private:
    explicit Stream(void* handle) : handle_(handle) {}
    void* handle_;
    ReadClock clock_;
};

}  // namespace standin::sound
