/*
 * Turns time-stamped sound chunks into one continuous 48 kHz stereo stream. to_stereo yields the
 * float frames that push takes; push maps host time to recording time, resamples and queues them
 * on a track, and take_mixed sums the queues up to a given time. Both sides change each track's
 * queue and filled_end, and push also reads out_pos. Nothing here locks, so the caller must keep
 * the two from overlapping.
 */
#include "mac/video/audio_mix.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/num.hpp"

namespace {

constexpr double out_rate = 48000.0;
constexpr double ticks_per_second = 10'000'000.0;  // host clock units of 100 ns
constexpr double resync_frames = 2400.0;           // 50 ms at 48 kHz
constexpr double max_rate_corr = 0.002;

// Appends frames to a track's queue, leaving out those that would land before
// what draining has already taken; the fill advances by all of them. A queue
// that nobody drains (an encoder thread gone) stops at its bound: the fill
// stays where the queue ends, and sound that comes once draining goes on
// again finds the track behind and is put back in step with silence.
void append_to_track(MixerTrack& track, uint64_t out_pos, std::span<const StereoFrame> frames) {
    // A track filled to 900 with out_pos at 1000 is 100 behind: of 250 new frames the first 100
    // are skipped, 150 are queued, and filled_end becomes 1150.
    const uint64_t behind = out_pos > track.filled_end ? out_pos - track.filled_end : 0;
    const size_t skip = static_cast<size_t>(std::min<uint64_t>(frames.size(), behind));
    const size_t room = MixerTrack::max_queued > track.queue.size() ? MixerTrack::max_queued - track.queue.size() : 0;
    const size_t take = std::min(frames.size() - skip, room);
    track.queue.insert(track.queue.end(), frames.begin() + static_cast<std::ptrdiff_t>(skip),
                       frames.begin() + static_cast<std::ptrdiff_t>(skip + take));
    track.filled_end += skip + take;
}

}  // namespace

// Pauses must be in time order, since the walk ends at the first one that begins after now. With
// start 100 and a pause from 300 to 500, now 300 gives none, 500 gives 200 and 700 gives 400.
std::optional<int64_t> AudioMixer::recording_time(int64_t now) const {
    if (!start || now < *start) return std::nullopt;
    int64_t paused = 0;
    for (const auto& [from, to] : pauses) {
        if (from > now) break;
        if (!to || now < *to) return std::nullopt;
        paused += *to - from;
    }
    return now - *start - paused;
}

std::optional<int64_t> AudioMixer::paused_at() const {
    if (!start || pauses.empty() || pauses.back().second) return std::nullopt;
    const int64_t from = std::max(pauses.back().first, *start);
    int64_t paused = 0;
    // Reading each end unchecked relies on only the last pause being open. Start 100, a pause from
    // 300 to 500 and an open one from 900 give 600.
    for (size_t i = 0; i + 1 < pauses.size(); ++i) paused += *pauses[i].second - pauses[i].first;
    return from - *start - paused;
}

void AudioMixer::stop_clock(int64_t now) {
    // Until a stop set ahead is reached, recording_time passes over it and the clock runs on.
    // Stops at 900, 700 and then 800 leave 700.
    if (pauses.empty() || pauses.back().second) {
        pauses.emplace_back(now, std::nullopt);
    } else if (pauses.back().first > now) {
        pauses.back().first = now;  // an end set ahead comes sooner
    }
}

void AudioMixer::push(size_t i, int64_t t, std::span<const StereoFrame> frames) {
    if (!start || t < *start || i >= tracks.size()) return;
    int64_t paused = 0;
    for (const auto& [from, to] : pauses) {
        if (from > t) break;
        if (!to || t < *to) return;
        paused += *to - from;
    }
    const int64_t r = t - *start - paused;
    MixerTrack& track = tracks[i];
    // Output frames by which the track is ahead of the chunk's time stamp, negative when it is
    // behind.
    const double h = static_cast<double>(track.filled_end) - static_cast<double>(r) * out_rate / ticks_per_second;
    const double ratio = static_cast<double>(track.source_rate) / out_rate;
    double m = 0;
    if (std::fabs(h) > resync_frames || !track.synced) {
        if (h < 0) {
            // Never more silence than the queue can hold.
            const auto silence = static_cast<size_t>(std::min(num::round_half_away(-h), double{MixerTrack::max_queued}));
            const std::vector<StereoFrame> zeros(silence);
            append_to_track(track, out_pos, zeros);
        } else {
            // The lead is in output frames, the chunk in input frames: 4800 ahead with a 44100 Hz
            // source drops 4800 * 0.91875 = 4410.
            const double drop = std::ceil(h * ratio);
            const size_t n = drop >= static_cast<double>(frames.size()) ? frames.size() : static_cast<size_t>(drop);
            frames = frames.subspan(n);
        }
        // The interpolation state belongs to sound that no longer adjoins this chunk, so it
        // restarts; the learned rate_corr is kept.
        track.offset_est = 0;
        track.phase = 0;
        track.last_frame = {};
        m = track.rate_corr;
    } else {
        const double dt = std::clamp(static_cast<double>(r - track.last_time) / ticks_per_second, 0.0, 0.5);
        // The smoothed lead in seconds: a chunk 10 ms after the last moves it 1 percent of the way
        // to the new measurement, which evens out jitter. A time stamp that steps back counts as
        // dt 0.
        track.offset_est += std::min(dt, 1.0) * (h / out_rate - track.offset_est);
        track.rate_corr = std::clamp(track.rate_corr + 0.000625 * track.offset_est * dt, -max_rate_corr, max_rate_corr);
        // The first term works off the present lead, the second the lasting drift. A positive m
        // lengthens the step, so fewer frames come out and a track that is ahead falls back.
        m = 0.05 * track.offset_est + track.rate_corr;
    }
    track.synced = true;
    track.last_time = r;
    scratch.clear();

    const double step = ratio * (1.0 + std::clamp(m, -max_rate_corr, max_rate_corr));
    const auto n = static_cast<int64_t>(frames.size());
    const auto at = [&](int64_t j) { return j < 0 ? track.last_frame : frames[static_cast<size_t>(j)]; };
    // A step of zero (a source rate of 0) would never leave the loop.
    if (step > 0) {
        // Stopping before n - 1 keeps at(j + 1) inside the chunk. At step 1, a first chunk of 480
        // frames yields 479 and leaves phase at -1, so the next chunk begins on last_frame.
        while (track.phase < static_cast<double>(n - 1)) {
            const auto j = static_cast<int64_t>(std::floor(track.phase));
            const StereoFrame a = at(j), b = at(j + 1);
            const auto f = static_cast<float>(track.phase - static_cast<double>(j));
            scratch.push_back({a.left + (b.left - a.left) * f, a.right + (b.right - a.right) * f});
            track.phase += step;
        }
    }
    if (n > 0) {
        track.last_frame = frames[static_cast<size_t>(n - 1)];
        track.phase -= static_cast<double>(n);
    }
    // Muting queues zeros instead of skipping the append, so filled_end still advances and the
    // track stays in step.
    if (track.is_mic && mute && mute->load()) std::fill(scratch.begin(), scratch.end(), StereoFrame{});
    append_to_track(track, out_pos, scratch);
}

namespace audio_mix {

float read_sample(uint16_t bits, bool is_float, const uint8_t* b) {
    if (is_float) {
        float v;
        const uint32_t word = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
        std::memcpy(&v, &word, sizeof v);
        return v;
    }
    switch (bits) {
        case 8:
            return static_cast<float>(static_cast<int32_t>(b[0]) - 128) / 128.0f;
        case 16:
            return static_cast<float>(static_cast<int16_t>(uint16_t{b[0]} | uint16_t(b[1] << 8))) / 32768.0f;
        case 24: {
            const uint32_t raw = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16;
            // Shifting up and back down copies bit 23 into the top byte: 0xFFFFFF becomes -1, not
            // 16777215.
            const int32_t v = static_cast<int32_t>(raw << 8) >> 8;
            return static_cast<float>(v) / 8388608.0f;
        }
        case 32: {
            const uint32_t raw = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
            return static_cast<float>(static_cast<double>(static_cast<int32_t>(raw)) / 2147483648.0);
        }
        default:
            return 0.0f;
    }
}

void to_stereo(const PcmFormat& format, std::span<const uint8_t> bytes, std::vector<StereoFrame>& out) {
    const size_t sample_bytes = format.bits / 8;
    const size_t frame_bytes = size_t{format.channels} * sample_bytes;
    // A frame of less than one byte can only come from a malformed description.
    if (sample_bytes == 0 || frame_bytes == 0) return;
    const size_t frames = bytes.size() / frame_bytes;
    out.reserve(out.size() + frames);
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t* f = bytes.data() + i * frame_bytes;
        const float left = read_sample(format.bits, format.is_float, f);
        const float right = format.channels == 1 ? left : read_sample(format.bits, format.is_float, f + sample_bytes);
        out.push_back({left, right});
    }
}

int16_t to_i16(float x) {
    if (std::isnan(x)) return 0;
    constexpr float knee = 0.9f;
    const float c = 1.0f - knee;
    const float magnitude = std::fabs(x);
    if (magnitude > knee) {
        // Bends toward 1.0 with no jump in level or slope at the knee: 1.0 becomes 0.9 + 0.1 *
        // tanh(1), about 0.976, which ends as 31986.
        const float bent = knee + c * std::tanh((magnitude - knee) / c);
        x = x < 0 ? -bent : bent;
    }
    x = std::clamp(x, -1.0f, 1.0f);
    return num::saturate<int16_t>(num::round_half_away(x * 32767.0f));
}

Mixed take_mixed(AudioMixer& mixer, int64_t t) {
    Mixed mixed{.position = mixer.out_pos, .samples = {}};
    const uint64_t f = mixer.out_pos;
    // Counted from the absolute time on each call, so fractions cut off here do not add up to
    // drift. The 128-bit product cannot overflow; t of 100000 (10 ms) gives 480.
    const auto l = static_cast<uint64_t>(static_cast<unsigned __int128>(std::max<int64_t>(t, 0)) * 48000 / 10'000'000);
    if (f >= l) return mixed;
    const uint64_t n = l - f;
    std::vector<StereoFrame> sum(static_cast<size_t>(n));
    for (MixerTrack& track : mixer.tracks) {
        if (track.filled_end < l) {
            // The queue begins at out_pos, so silence is counted from there when the fill is
            // older: filled_end 300, f 480 and l 960 add 480 frames, not 660.
            track.queue.insert(track.queue.end(), static_cast<size_t>(l - std::max(track.filled_end, f)), StereoFrame{});
            track.filled_end = l;
        }
        const size_t take = std::min<size_t>(static_cast<size_t>(n), track.queue.size());
        for (size_t k = 0; k < take; ++k) {
            sum[k].left += track.queue[k].left;
            sum[k].right += track.queue[k].right;
        }
        track.queue.erase(track.queue.begin(), track.queue.begin() + static_cast<std::ptrdiff_t>(take));
    }
    mixer.out_pos = l;
    mixed.samples.reserve(sum.size() * 2);
    for (const StereoFrame& s : sum) {
        mixed.samples.push_back(to_i16(s.left));
        mixed.samples.push_back(to_i16(s.right));
    }
    return mixed;
}

}  // namespace audio_mix
