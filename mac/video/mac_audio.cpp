/*
 * Decodes the PCM of a platform sample buffer and appends it to the caller's vector, giving back
 * the rate and time stamp that go with it. read_samples checks the format, asks the platform how
 * large the buffer list is, then fetches the list in a second call. Its byte spans are decoded
 * directly, or through interleave when the channels come in separate buffers. The spans point into
 * memory held by a retained block buffer, so decoding has to finish before that block is released.
 */
#include "mac/video/mac_audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace mac_audio {
namespace {

// A list of up to 8 buffers; a longer one is refused.
constexpr size_t max_buffers = 8;
// On a 64-bit system this is 8 + 8 * 16 = 136 bytes.
constexpr size_t max_list_bytes = offsetof(AudioBufferList, mBuffers) + max_buffers * sizeof(AudioBuffer);

// Memory from aligned_alloc has to go back through free, not delete.
struct FreeList {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

int64_t ticks_of_seconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    const double ticks = seconds * 10'000'000.0;
    // The limits are 2^63 as a double. Casting a double outside the int64_t range is undefined, so
    // infinities and huge values are caught first; 1.5 seconds gives 15,000,000.
    if (ticks >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (ticks <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(ticks);
}

std::vector<std::span<const uint8_t>> buffers_of(const AudioBufferList& list, uint32_t count) {
    std::vector<std::span<const uint8_t>> out;
    // The buffers run on past the structure's declared single entry.
    const AudioBuffer* buffers = list.mBuffers;
    for (uint32_t i = 0; i < std::min<uint32_t>(count, max_buffers); ++i) {
        // An entry without data is left out, so the result may be shorter than `count` or empty.
        if (buffers[i].mData == nullptr) continue;
        out.emplace_back(static_cast<const uint8_t*>(buffers[i].mData), buffers[i].mDataByteSize);
    }
    return out;
}

void interleave(const PcmFormat& format, std::span<const std::span<const uint8_t>> buffers,
                std::vector<StereoFrame>& out) {
    if (buffers.empty()) return;
    PcmFormat mono = format;
    mono.channels = 1;
    // `out` may already hold frames; the right channel is filled in from this offset on.
    const size_t first = out.size();
    audio_mix::to_stereo(mono, buffers[0], out);
    if (buffers.size() < 2) return;
    std::vector<StereoFrame> right;
    audio_mix::to_stereo(mono, buffers[1], right);
    const size_t n = std::min(out.size() - first, right.size());
    // With 480 left and 470 right samples, the last 10 frames keep the left sample on both sides.
    for (size_t i = 0; i < n; ++i) out[first + i].right = right[i].left;
}

std::optional<SampleInfo> read_samples(CMSampleBufferRef buffer, std::vector<StereoFrame>& out) {
    const AudioStreamBasicDescription* d =
        CMAudioFormatDescriptionGetStreamBasicDescription(CMSampleBufferGetFormatDescription(buffer));
    if (d == nullptr || (d->mFormatFlags & kAudioFormatFlagIsBigEndian) != 0) return std::nullopt;
    PcmFormat format;
    format.sample_rate = static_cast<uint32_t>(std::clamp(std::isnan(d->mSampleRate) ? 0.0 : d->mSampleRate, 0.0,
                                                          4294967295.0));
    // Capped rather than cut to 16 bits: a width of 65552 would otherwise wrap to 16 and pass the
    // check below.
    format.channels = static_cast<uint16_t>(std::min<uint32_t>(d->mChannelsPerFrame, 65535));
    format.bits = static_cast<uint16_t>(std::min<uint32_t>(d->mBitsPerChannel, 65535));
    format.is_float = (d->mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    const bool width_ok = format.is_float ? format.bits == 32
                                          : format.bits == 8 || format.bits == 16 || format.bits == 24 ||
                                                format.bits == 32;
    if (format.sample_rate == 0 || d->mChannelsPerFrame == 0 || !width_ok) return std::nullopt;

    size_t needed = 0;
    // With no list to fill, this call only reports the size needed.
    if (CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(buffer, &needed, nullptr, 0, nullptr, nullptr, 0,
                                                                nullptr) != 0 ||
        needed > max_list_bytes) {
        return std::nullopt;
    }
    // The list's buffers are asked for 16-byte aligned; the list itself is
    // kept at that alignment too.
    std::unique_ptr<AudioBufferList, FreeList> list(
        static_cast<AudioBufferList*>(std::aligned_alloc(16, (std::max(needed, sizeof(AudioBufferList)) + 15) / 16 * 16)));
    if (!list) return std::nullopt;
    CMBlockBufferRef block = nullptr;
    if (CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
            buffer, nullptr, list.get(), needed, nullptr, nullptr,
            kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment, &block) != 0) {
        if (block != nullptr) CFRelease(block);
        return std::nullopt;
    }
    const std::vector<std::span<const uint8_t>> buffers = buffers_of(*list, list->mNumberBuffers);
    // A list without data still returns the rate and time, with no frames added.
    if (!buffers.empty()) {
        if ((d->mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0) {
            interleave(format, buffers, out);
        } else {
            audio_mix::to_stereo(format, buffers[0], out);
        }
    }
    // The spans in `buffers` dangle from here on.
    if (block != nullptr) CFRelease(block);
    return SampleInfo{format.sample_rate, ticks_of_seconds(CMTimeGetSeconds(CMSampleBufferGetPresentationTimeStamp(buffer)))};
}

}  // namespace mac_audio
