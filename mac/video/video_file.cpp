/*
 * Writes one movie through AVAssetWriter and reports failures as Result values. open builds the
 * writer and its inputs and starts the session; appends wait until their input is ready; finish
 * and then wait_finished close the file, and release_writer gives the objects back. Carried sound
 * passes through CarriedAudio: fill_pending gathers decoded frames, copy_audio lays them on the
 * output time line in chunks of at most one second, and append_audio wraps each chunk in a sample
 * buffer. Neither record has a destructor that frees its raw handles, so the release functions
 * must be called.
 */
#include "mac/video/video_file.hpp"

#include "core/base/num.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/video/audio_mix.hpp"
#include "mac/video/mac_audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace video_file {
namespace {

using objc::selector;
using objc::send;


id number(int64_t value) { return objc::nsnumber_from_i64(static_cast<uint64_t>(value)); }

// Only allocates: the result must go straight into an init message, and the caller owns the
// reference that comes out.
id new_object(std::string_view class_name) {
    return send<id>(objc::class_named(class_name), selector("alloc"));
}

id video_settings(uint32_t width, uint32_t height) {
    const id colour = objc::nsdictionary_from({
        {AVVideoColorPrimariesKey, AVVideoColorPrimaries_ITU_R_709_2},
        {AVVideoTransferFunctionKey, AVVideoTransferFunction_ITU_R_709_2},
        {AVVideoYCbCrMatrixKey, AVVideoYCbCrMatrix_ITU_R_709_2},
    });
    return objc::nsdictionary_from({
        {AVVideoCodecKey, AVVideoCodecTypeH264},
        {AVVideoWidthKey, number(width)},
        {AVVideoHeightKey, number(height)},
        {AVVideoColorPropertiesKey, colour},
    });
}

// Rate and channel count equal those of the PCM format in set_up, so the encoder need not resample
// or remix.
id audio_settings() {
    return objc::nsdictionary_from({
        {AVFormatIDKey, number(kAudioFormatMPEG4AAC)},
        {AVSampleRateKey, number(48000)},
        {AVNumberOfChannelsKey, number(2)},
        {AVEncoderBitRateKey, number(160000)},
    });
}

// Steps 3 to 8 of opening, on a record that owns the writer already.
Result<void> set_up(VideoFileWriter& w, bool real_time, bool with_audio, uint64_t start_us) {
    // Each object is stored in the record at once, so that open can release everything through
    // release_writer when a later step fails.
    w.video_input = send<id>(new_object("AVAssetWriterInput"), selector("initWithMediaType:outputSettings:"),
                             AVMediaTypeVideo, video_settings(w.width, w.height));
    send<void>(w.video_input, selector("setExpectsMediaDataInRealTime:"), real_time ? YES : NO);
    // Ticks of 1/48000 s hold common frame rates exactly: a frame lasts 1600 ticks at 30 fps and
    // 800 at 60 fps.
    send<void>(w.video_input, selector("setMediaTimeScale:"), int32_t{48000});
    w.adaptor = send<id>(new_object("AVAssetWriterInputPixelBufferAdaptor"),
                         selector("initWithAssetWriterInput:sourcePixelBufferAttributes:"), w.video_input,
                         objc::pixel_buffer_attributes(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, w.width,
                                                       w.height));
    w.ready_wait = real_time ? std::chrono::seconds(2) : std::chrono::seconds(15);
    // addInput: raises an Objective-C exception for an input the writer cannot take, so
    // canAddInput: is asked first to turn a refusal into a Result.
    if (w.video_input == nullptr || send<BOOL>(w.writer, selector("canAddInput:"), w.video_input) == NO) {
        return fail("video file: the writer refused the video track");
    }
    send<void>(w.writer, selector("addInput:"), w.video_input);
    if (with_audio) {
        w.audio_input = send<id>(new_object("AVAssetWriterInput"), selector("initWithMediaType:outputSettings:"),
                                 AVMediaTypeAudio, audio_settings());
        if (w.audio_input == nullptr || send<BOOL>(w.writer, selector("canAddInput:"), w.audio_input) == NO) {
            return fail("video file: the writer refused the audio track");
        }
        send<void>(w.audio_input, selector("setExpectsMediaDataInRealTime:"), real_time ? YES : NO);
        send<void>(w.writer, selector("addInput:"), w.audio_input);
        // Two channels of 2 bytes make a 4-byte frame, and in PCM one frame is one packet. This
        // must match the interleaved values that append_audio copies.
        const AudioStreamBasicDescription pcm{48000.0, kAudioFormatLinearPCM,
                                              kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                                              4, 1, 4, 2, 16, 0};
        CMAudioFormatDescriptionRef format = nullptr;
        if (CMAudioFormatDescriptionCreate(nullptr, &pcm, 0, nullptr, 0, nullptr, nullptr, &format) != 0 ||
            format == nullptr) {
            return fail("video file: no audio format");
        }
        w.audio_format = format;
    }
    // AVAssetWriter takes no new inputs once writing has started, so both tracks have to be added
    // before this.
    if (send<BOOL>(w.writer, selector("startWriting")) == NO) {
        return objc::error_with_context("video file", send<id>(w.writer, selector("error")));
    }
    // start_us is in microseconds, so 2500000 means 2.5 s. That source time becomes the beginning
    // of the movie, and nothing may be appended before the session is open.
    send<void>(w.writer, selector("startSessionAtSourceTime:"),
               CMTimeMake(static_cast<int64_t>(start_us), 1000000));
    return {};
}

}  // namespace

Result<VideoFileWriter> open(std::string_view path, uint32_t width, uint32_t height, bool real_time,
                             bool with_audio, uint64_t start_us) {
    const objc::AutoreleasePool pool;
    std::error_code ignored;
    // AVAssetWriter does not write over an existing file. A failed removal is ignored here because
    // the writer itself then fails on the file in its way.
    std::filesystem::remove(std::filesystem::path(std::string(path)), ignored);
    id error = nullptr;
    VideoFileWriter w;
    w.width = width;
    w.height = height;
    w.path = std::string(path);
    w.writer = send<id>(new_object("AVAssetWriter"), selector("initWithURL:fileType:error:"), objc::file_url(path),
                        AVFileTypeMPEG4, &error);
    if (w.writer == nullptr) return objc::error_with_context("video file", error);
    if (auto made = set_up(w, real_time, with_audio, start_us); !made) {
        release_writer(w);
        return std::unexpected(std::move(made.error()));
    }
    return w;
}

// Readiness is tested before the clock, so an input that is ready at once succeeds even with a
// zero ready_wait. The wait also ends early when the writer leaves status 1 (writing), since a
// failed writer takes no more data.
Result<void> wait_ready(const VideoFileWriter& w, id input, std::string_view context) {
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        if (send<BOOL>(input, selector("isReadyForMoreMediaData")) == YES) return {};
        const bool in_time = std::chrono::steady_clock::now() - began <= w.ready_wait;
        if (!in_time || send<NSInteger>(w.writer, selector("status")) != 1) {
            return objc::error_with_context(context, send<id>(w.writer, selector("error")));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// samples.size() counts single values: 960 frames are 1920 values and 3840 bytes. Less than one
// frame, or a movie without a sound track, counts as success.
Result<void> append_audio(VideoFileWriter& w, std::span<const int16_t> samples, uint64_t start) {
    if (samples.size() < 2 || w.audio_input == nullptr) return {};
    const objc::AutoreleasePool pool;
    if (auto ready = wait_ready(w, w.audio_input, "audio"); !ready) return ready;
    const size_t bytes = samples.size() * 2;
    CMBlockBufferRef block = nullptr;
    // Given no memory, the block buffer allocates its own, and the flag makes it do so now,
    // because the copy below needs it. Once the values are copied the caller may reuse its array,
    // as copy_audio does.
    if (CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, bytes, nullptr, nullptr, 0, bytes,
                                           kCMBlockBufferAssureMemoryNowFlag, &block) != 0 ||
        block == nullptr) {
        return fail("audio: no block buffer");
    }
    if (CMBlockBufferReplaceDataBytes(samples.data(), block, 0, bytes) != 0) {
        CFRelease(block);
        return fail("audio: no block buffer");
    }
    CMSampleBufferRef sample = nullptr;
    const OSStatus rc = CMAudioSampleBufferCreateReadyWithPacketDescriptions(
        nullptr, block, w.audio_format, static_cast<int64_t>(samples.size() / 2),
        CMTimeMake(static_cast<int64_t>(start), 48000), nullptr, &sample);
    CFRelease(block);
    if (rc != 0 || sample == nullptr) return fail("audio: no sample buffer");
    const BOOL appended = send<BOOL>(w.audio_input, selector("appendSampleBuffer:"), sample);
    CFRelease(sample);
    if (appended == NO) return objc::error_with_context("audio", send<id>(w.writer, selector("error")));
    return {};
}

namespace {

// Reads the source until pending reaches past pos + count, or it ends.
void fill_pending(CarriedAudio& a, uint64_t pos, uint64_t count) {
    // pending is treated as unbroken from start on. With start 24000 and 1000 frames pending, a
    // request for 1000 frames at 24500 reads on, since 25000 is short of 25500.
    while (!a.ended && !(a.has_start && a.start + a.pending.size() >= pos + count)) {
        const objc::AutoreleasePool pool;
        const auto buffer = send<CMSampleBufferRef>(a.output, selector("copyNextSampleBuffer"));
        if (buffer == nullptr) {
            a.ended = true;
            break;
        }
        const auto samples = mac_audio::read_samples(buffer, a.pending);
        CFRelease(buffer);
        // Only the first buffer that yields samples fixes start; later ones are appended behind it
        // without a look at their times.
        if (!samples || a.has_start) continue;
        a.has_start = true;
        // The time is in units of 100 ns: 5,000,000 is 0.5 s and gives frame 24000. Negative times
        // count as 0.
        const double t = static_cast<double>(std::max<int64_t>(samples->time, 0)) * 48000.0 / 10'000'000.0;
        a.start = t >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(t);
    }
}

}  // namespace

Result<void> copy_audio(CarriedAudio& a, VideoFileWriter& w, int64_t until_ms, int64_t offset_ms) {
    // One millisecond is 48 frames: until_ms 1500 gives 72000, written from zero as chunks of
    // 48000 and 24000. A target already reached writes nothing.
    const uint64_t target = static_cast<uint64_t>(std::max<int64_t>(until_ms, 0)) * 48;
    if (a.written >= target) return {};
    const int64_t offset = offset_ms * 48000 / 1000;
    std::vector<int16_t> values;
    while (a.written < target) {
        const uint64_t count = std::min<uint64_t>(target - a.written, 48000);
        // The source frame that belongs to output frame written: after one second of output with
        // offset_ms 500 it is 48000 + 24000 = 72000.
        const int64_t wanted = static_cast<int64_t>(a.written) + offset;
        const uint64_t pos = wanted > 0 ? static_cast<uint64_t>(wanted) : 0;
        a.chunk.clear();
        fill_pending(a, pos, count);
        // Frames before pos fall into a cut and are dropped, and start moves on by as many. With
        // pos 72000, start 48000 and 30000 frames pending, 24000 go and 6000 stay.
        if (a.has_start && a.start < pos) {
            const uint64_t drop = std::min<uint64_t>(pos - a.start, a.pending.size());
            a.pending.erase(a.pending.begin(), a.pending.begin() + static_cast<std::ptrdiff_t>(drop));
            a.start = a.start > UINT64_MAX - drop ? UINT64_MAX : a.start + drop;
        }
        // Silence until the source's sound begins: start 1000, pos 0 and count 48000 give 1000
        // silent frames, then up to 47000 from pending. Without any source sound the whole chunk
        // is silent.
        const uint64_t lead = !a.has_start ? count : std::min<uint64_t>(a.start > pos ? a.start - pos : 0, count);
        a.chunk.assign(lead, StereoFrame{});
        const uint64_t take = std::min<uint64_t>(count - lead, a.pending.size());
        a.chunk.insert(a.chunk.end(), a.pending.begin(), a.pending.begin() + static_cast<std::ptrdiff_t>(take));
        a.pending.erase(a.pending.begin(), a.pending.begin() + static_cast<std::ptrdiff_t>(take));
        a.start += take;
        // Pads with silence when the source ends early, so that each chunk has exactly count
        // frames and written stays in step with the output time.
        a.chunk.resize(count, StereoFrame{});
        values.resize(count * 2);
        for (size_t i = 0; i < count; ++i) {
            values[2 * i] = audio_mix::to_i16(a.chunk[i].left);
            values[2 * i + 1] = audio_mix::to_i16(a.chunk[i].right);
        }
        if (auto appended = append_audio(w, values, a.written); !appended) return appended;
        a.written += count;
    }
    return {};
}

namespace {

// What converting frames on the GPU holds.
void release_gpu_conversion(VideoFileWriter& w) {
    // CFRelease must not be given null, hence the check. Clearing the handles lets release_writer
    // come through here again after finish_pictures or stop_gpu_conversion.
    if (w.transfer != nullptr) {
        VTPixelTransferSessionInvalidate(w.transfer);
        CFRelease(w.transfer);
        w.transfer = nullptr;
    }
    if (w.bgra_pool != nullptr) CVPixelBufferPoolRelease(w.bgra_pool);
    w.bgra_pool = nullptr;
}

void release_pools(VideoFileWriter& w) {
    if (w.nv12_pool != nullptr) CVPixelBufferPoolRelease(w.nv12_pool);
    w.nv12_pool = nullptr;
    release_gpu_conversion(w);
}

}  // namespace

void finish_pictures(VideoFileWriter& w) {
    if (w.pictures_ended) return;
    const objc::AutoreleasePool pool;
    send<void>(w.video_input, selector("markAsFinished"));
    w.pictures_ended = true;
    release_pools(w);
}

// The inputs are marked first, then the session ends, then finishing starts. The completion block
// is empty, so the outcome is learned from the status in wait_finished.
void finish(VideoFileWriter& w, std::optional<uint64_t> end_us) {
    const objc::AutoreleasePool pool;
    if (w.audio_input != nullptr) send<void>(w.audio_input, selector("markAsFinished"));
    if (!w.pictures_ended) send<void>(w.video_input, selector("markAsFinished"));
    w.pictures_ended = true;
    if (end_us) {
        send<void>(w.writer, selector("endSessionAtSourceTime:"), CMTimeMake(static_cast<int64_t>(*end_us), 1000000));
    }
    send<void>(w.writer, selector("finishWritingWithCompletionHandler:"), objc::empty_completion_block());
}

Result<void> wait_finished(id writer) {
    const objc::AutoreleasePool pool;
    const auto began = std::chrono::steady_clock::now();
    NSInteger status = send<NSInteger>(writer, selector("status"));
    while (status == 1 && std::chrono::steady_clock::now() - began < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = send<NSInteger>(writer, selector("status"));
    }
    // Status 2 is completed. A failed or cancelled writer, or one still writing after 20 s, is
    // reported as an error.
    if (status == 2) return {};
    return objc::error_with_context("video finish", send<id>(writer, selector("error")));
}

void release_writer(VideoFileWriter& w) {
    // A message to nil does nothing, so this also works on a half-built record from a failed open
    // and when called twice.
    for (id* object : {&w.adaptor, &w.video_input, &w.audio_input, &w.writer}) {
        send<void>(*object, selector("release"));
        *object = nullptr;
    }
    release_pools(w);
    if (w.audio_format != nullptr) CFRelease(w.audio_format);
    w.audio_format = nullptr;
}

void stop_gpu_conversion(VideoFileWriter& w, std::string_view stage, int32_t status) {
    shell_log::write_line(fmt::format(
        "video file: GPU frame {} failed (OSStatus {}), CPU conversion for the rest of the file", stage, status));
    release_gpu_conversion(w);
}

}  // namespace video_file

namespace vedit {

void release_audio_reader(CarriedAudio& a) {
    using objc::selector;
    // Status 1 means still reading, so the reader is cancelled before it is released. start,
    // has_start and written keep their values, so a new source needs a fresh record.
    if (objc::send<NSInteger>(a.reader, selector("status")) == 1) objc::send<void>(a.reader, selector("cancelReading"));
    objc::send<void>(a.output, selector("release"));
    objc::send<void>(a.reader, selector("release"));
    a.output = nullptr;
    a.reader = nullptr;
    a.pending = {};
}

}  // namespace vedit
