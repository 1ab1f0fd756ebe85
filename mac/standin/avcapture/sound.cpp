/*
 * Lists the sound server's microphones and records from them through PulseAudio. Listing runs a
 * main loop of its own on the calling thread and gathers the answers in a Listing through
 * callbacks, giving up after a second. Stream::open lists first to learn whether a server runs,
 * then opens a blocking recording. After each read, heard_at must be called once: it subtracts the
 * server's delay and the read's length from the host clock and lets ReadClock smooth the result.
 */
#include "mac/standin/avcapture/sound.hpp"

#include "mac/platform/audio_capture.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>

namespace standin::sound {
namespace {

// Filled by the callbacks, which run inside pa_mainloop_dispatch on the thread that reads it, so
// it needs no lock.
struct Listing {
    bool server_done = false;
    bool sources_done = false;
    std::string default_source;
    std::vector<Source> sources;
};

void on_server(pa_context*, const pa_server_info* info, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (info != nullptr && info->default_source_name != nullptr) listing->default_source = info->default_source_name;
    // Set even when the server gave no information, so that the loop does not wait for the
    // deadline; no default is known then.
    listing->server_done = true;
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    // The list arrives one source per call, and a last call with a non-zero eol ends it, whether
    // it is complete or failed.
    if (eol != 0 || info == nullptr) {
        listing->sources_done = true;
        return;
    }
    // A monitor hears what the machine plays, not a microphone.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    // The strings are copied, as the server's information lasts only for the callback.
    listing->sources.push_back(Source{info->name, info->description ? info->description : info->name});
}

}  // namespace

// An empty list means that a server answered but has no microphone; no value means that none
// answered in full. Stream::open relies on the difference.
std::optional<std::vector<Source>> microphones() {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return std::nullopt;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Vorlanta");
    std::optional<std::vector<Source>> result;
    Listing listing;
    // A desktop without a server must not start one for us.
    if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        bool asked = false;
        bool failed = false;
        while (std::chrono::steady_clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) {
                failed = true;
                break;
            }
            // Questions can be put only once the context is ready, and the flag keeps them from
            // being sent again on each turn.
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                // Letting go of the operation does not cancel it; the callback still comes.
                pa_operation_unref(pa_context_get_server_info(context, on_server, &listing));
                pa_operation_unref(pa_context_get_source_info_list(context, on_source, &listing));
            }
            if (listing.server_done && listing.sources_done) break;
            // Wakes at least every 50 ms to look at the deadline.
            pa_mainloop_prepare(loop, 50'000);
            pa_mainloop_poll(loop);
            pa_mainloop_dispatch(loop);
        }
        if (!failed && listing.server_done && listing.sources_done) {
            std::vector<Source> sources;
            for (Source& s : listing.sources) {
                // With sources a, b and c and b as the default, the result is b, a, c.
                if (s.name == listing.default_source) sources.insert(sources.begin(), s);
                else sources.push_back(s);
            }
            result = std::move(sources);
        }
        pa_context_disconnect(context);
    }
    // The context uses the loop, so it is released first.
    if (context != nullptr) pa_context_unref(context);
    pa_mainloop_free(loop);
    return result;
}

std::unique_ptr<Stream> Stream::open(const std::string& source, uint32_t rate, uint32_t channels,
                                     uint32_t frames_per_read) {
    // The upper limit also keeps the channel count within the 8 bits it is narrowed to below.
    if (rate == 0 || channels == 0 || channels > PA_CHANNELS_MAX || frames_per_read == 0) return nullptr;
    // The simple client starts a server where none runs; a desktop without
    // one has no sound to record.
    if (!microphones()) return nullptr;
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, static_cast<uint8_t>(channels)};
    // Fragments of one read keep the delay to a buffer's length.
    pa_buffer_attr attr{};
    // The largest value leaves the choice of the buffer's length to the server.
    attr.maxlength = static_cast<uint32_t>(-1);
    // In bytes, at 4 for each float: 1024 frames of two channels make 8192.
    attr.fragsize = frames_per_read * channels * 4;
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "Vorlanta", PA_STREAM_RECORD, source.c_str(), "Recording", &format, nullptr,
                                 &attr, &error);
    if (s == nullptr) return nullptr;
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<Stream>(new Stream(s));
}

Stream::~Stream() { pa_simple_free(static_cast<pa_simple*>(handle_)); }

bool Stream::read(std::span<float> out) {
    int error = 0;
    return pa_simple_read(static_cast<pa_simple*>(handle_), out.data(), out.size_bytes(), &error) >= 0;
}

uint64_t Stream::latency_us() {
    int error = 0;
    const pa_usec_t latency = pa_simple_get_latency(static_cast<pa_simple*>(handle_), &error);
    // The library reports failure as the largest value, which would otherwise put the sound far in
    // the past.
    return latency == static_cast<pa_usec_t>(-1) ? 0 : latency;
}

// Returns the time for this read and moves the line on by its length. If 10.0 s was expected and
// 10.032 is measured, the line moves by 0.032 / 64 to 10.0005; with a length of 0.0213 the next
// read is expected at 10.0218.
double ReadClock::stamp(double measured, double length) {
    if (!next_ || std::fabs(measured - *next_) > 0.1) {
        next_ = measured;
    } else {
        // About a second and a half of reads to follow a clock that runs
        // apart from the host's, little enough to smooth any one busy moment.
        *next_ += (measured - *next_) / 64;
    }
    const double at = *next_;
    *next_ += length;
    return at;
}

CMTime Stream::heard_at(uint32_t frames, uint32_t rate) {
    CMTime now = CMClockGetTime(CMClockGetHostTimeClock());
    const double length = static_cast<double>(frames) / rate;
    // With the clock at 5.0 s, a delay of 0.01 s and 1024 frames at 48000 Hz (0.0213 s), the first
    // frame was heard at about 4.9687 s.
    const double measured = CMTimeGetSeconds(now) - static_cast<double>(latency_us()) / 1e6 - length;
    // Only the value is replaced; the timescale and flags remain those of the host clock.
    now.value = static_cast<int64_t>(std::llround(clock_.stamp(measured, length) * static_cast<double>(now.timescale)));
    return now;
}

}  // namespace standin::sound
