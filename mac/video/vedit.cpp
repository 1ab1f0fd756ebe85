/*
 * Reads, writes and trims movies through AVFoundation. An edit runs across calls on one
 * thread-local State: open_reader and read_frame give the pictures, open_writer and write_frame
 * put the kept ones into a new movie, and finish_writer closes it. Sound follows without the
 * caller's help: open_writer opens a second reader on the movie read last, and write_frame
 * compares the time of the last frame read with the time written to place it. So a frame has to be
 * written before the next one is read. trim_video uses none of this state; it exports a range to a
 * file beside the video and renames it into place.
 */
#include "mac/video/vedit.hpp"

#include "core/base/confined.hpp"
#include "core/base/num.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/platform/media.hpp"
#include "mac/video/av_asset.hpp"
#include "mac/video/video_file.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace vedit {
namespace {

using objc::selector;
using objc::send;

// Owns the native objects of an edit between calls. They are released by hand, so dropping a field
// without its release function would leak them; at thread exit the destructor lets go of a writer
// without finishing its file.
struct State {
    std::optional<std::pair<id, id>> reader;
    // Outlives the reader: it stays when reading reaches the end, so that open_writer can still
    // find the sound, and is cleared by finish_writer.
    std::optional<std::string> reader_path;
    // Source time of the frame read_frame gave last; write_frame takes it as the origin of the
    // frame it is handed.
    uint32_t last_read_ms = 0;
    std::optional<VideoFileWriter> writer;
    std::unique_ptr<CarriedAudio> sound;
    // Latest output time written while sound is carried; with frame_ms added it tells
    // finish_writer where the sound ends.
    uint32_t last_frame_ms = 0;
    uint32_t frame_ms = 0;

    ~State() {
        drop_reader();
        drop_sound();
        if (writer) video_file::release_writer(*writer);
    }
    void drop_reader() {
        if (reader) release_reader(reader->first, reader->second);
        reader.reset();
    }
    void drop_sound() {
        if (sound) release_audio_reader(*sound);
        sound.reset();
    }
};

// One State per thread: a reader or writer opened on one thread does not exist for calls made on
// another.
State& state() {
    thread_local State s;
    return s;
}

void log_failure(std::string_view context, std::string_view error) {
    shell_log::write_line(fmt::format("{} failed: {}", context, error));
}

// Only allocates: the caller must send an init message next, and then owns the result.
id new_object(std::string_view class_name) { return send<id>(objc::class_named(class_name), selector("alloc")); }


id number(int64_t value) { return objc::nsnumber_from_i64(static_cast<uint64_t>(value)); }

id no_id() { return objc::send<id>(objc::class_named("NSNumber"), selector("numberWithBool:"), NO); }

// The trimmed file takes the video's place by a rename inside the video's
// folder, by plain names: no link planted there is followed.
Result<void> rename_file(const std::string& from, const std::string& to) {
    auto target = confined::Folder::open_parent_of(to);
    if (!target) return fail(target.error());
    const std::filesystem::path source(from);
    // The rename works on two plain names inside the one opened folder, so a source from another
    // folder would be looked up in the wrong place.
    if (source.parent_path() != std::filesystem::path(to).parent_path()) return fail(from + ": not beside " + to);
    const auto& [folder, name] = *target;
    if (auto moved = folder.rename(source.filename().string(), name); !moved) return moved;
    folder.sync();
    return {};
}

// Deletes the file at the path itself, by its name within its opened folder. The outcome is
// ignored because the file is often not there.
void remove_beside(const std::string& path) {
    if (auto held = confined::Folder::open_parent_of(path)) (void)held->first.remove(held->second);
}

Result<void> trim(const std::string& path, const std::string& tmp, uint32_t a, uint32_t b) {
    const objc::AutoreleasePool pool;
    const id session = send<id>(new_object("AVAssetExportSession"), selector("initWithAsset:presetName:"),
                                av_asset::open(path), AVAssetExportPresetHighestQuality);
    if (session == nullptr) return fail("trim: this video cannot be exported");
    send<void>(session, selector("setOutputURL:"), objc::file_url(tmp));
    send<void>(session, selector("setOutputFileType:"), AVFileTypeMPEG4);
    const CMTime start = CMTimeMake(a, 1000);
    // The range is a start and a length, in thousandths of a second: 1500 to 4000 gives start 1500
    // and length 2500. An end before the start gives length 0 rather than wrapping around.
    const CMTime length = CMTimeMake(b < a ? 0 : int64_t{b} - a, 1000);
    send<void>(session, selector("setTimeRange:"), CMTimeRangeMake(start, length));
    if (auto exported = av_asset::wait_export(session, "trim"); !exported) return exported;
    return rename_file(tmp, path);
}

// Opens the first video track for reading as BGRA. On success the caller owns both objects in made
// and must pass them to release_reader; on failure made is left as it was.
Result<VideoInfo> open_track(const std::string& path, std::pair<id, id>& made) {
    const auto length = av_asset::duration_ms(path);
    if (!length) return fail(fmt::format("{}: no video length", path));
    const objc::AutoreleasePool pool;
    const id asset = av_asset::open(path);
    const id track = send<id>(send<id>(asset, selector("tracksWithMediaType:"), AVMediaTypeVideo),
                              selector("firstObject"));
    if (track == nullptr) return fail(fmt::format("{}: no video track", path));
    id error = nullptr;
    const id reader = send<id>(new_object("AVAssetReader"), selector("initWithAsset:error:"), asset, &error);
    if (reader == nullptr) return objc::error_with_context("video read", error);
    const id settings = objc::nsdictionary_from({{kCVPixelBufferPixelFormatTypeKey, number(kCVPixelFormatType_32BGRA)}});
    const id output = send<id>(new_object("AVAssetReaderTrackOutput"), selector("initWithTrack:outputSettings:"),
                               track, settings);
    // Lets the reader hand out buffers it may share, which must not be written to; picture_of
    // copies the pixels out. A message to a null output does nothing, so the check can follow.
    send<void>(output, selector("setAlwaysCopiesSampleData:"), NO);
    if (output == nullptr || send<BOOL>(reader, selector("canAddOutput:"), output) == NO) {
        release_reader(reader, output);
        return fail("video read: the reader refused the track");
    }
    // Outputs have to be added before startReading; the reader takes none afterwards.
    send<void>(reader, selector("addOutput:"), output);
    if (send<BOOL>(reader, selector("startReading")) == NO) {
        // The error belongs to the reader, so its text is taken before the release.
        auto failure = objc::error_with_context("video read", send<id>(reader, selector("error")));
        release_reader(reader, output);
        return failure;
    }
    const auto size = send<CGSize>(track, selector("naturalSize"));
    const float rate = send<float>(track, selector("nominalFrameRate"));
    VideoInfo info;
    info.width = num::round_to<uint32_t>(size.width);
    info.height = num::round_to<uint32_t>(size.height);
    info.duration_ms = static_cast<uint32_t>(std::min<uint64_t>(*length, UINT32_MAX));
    // Written as a negated comparison so that NaN also falls back to 30, as do infinity and rates
    // below 0.5. Others are rounded and held to 1 to 240: 29.97 gives 30, 500 gives 240.
    info.fps = !(rate >= 0.5f) || !std::isfinite(rate) ? 30 : std::clamp<uint32_t>(num::round_to<uint32_t>(rate), 1, 240);
    made = {reader, output};
    return info;
}

// The carried sound of the movie at the path, when it has one that reads.
bool open_sound(const std::string& path, CarriedAudio& sound) {
    const objc::AutoreleasePool pool;
    const id asset = av_asset::open(path);
    const id track = send<id>(send<id>(asset, selector("tracksWithMediaType:"), AVMediaTypeAudio),
                              selector("firstObject"));
    if (track == nullptr) return false;
    id error = nullptr;
    const id reader = send<id>(new_object("AVAssetReader"), selector("initWithAsset:error:"), asset, &error);
    if (reader == nullptr) return false;
    // Whatever the track holds is decoded to 48 kHz interleaved 16-bit stereo, the same form
    // SegmentWriter::add_audio takes.
    const id settings = objc::nsdictionary_from({
        {AVFormatIDKey, number(kAudioFormatLinearPCM)},
        {AVSampleRateKey, number(48000)},
        {AVNumberOfChannelsKey, number(2)},
        {AVLinearPCMBitDepthKey, number(16)},
        {AVLinearPCMIsFloatKey, no_id()},
        {AVLinearPCMIsBigEndianKey, no_id()},
        {AVLinearPCMIsNonInterleaved, no_id()},
    });
    const id output = send<id>(new_object("AVAssetReaderTrackOutput"), selector("initWithTrack:outputSettings:"),
                               track, settings);
    if (output == nullptr || send<BOOL>(reader, selector("canAddOutput:"), output) == NO) {
        release_reader(reader, output);
        return false;
    }
    send<void>(reader, selector("addOutput:"), output);
    if (send<BOOL>(reader, selector("startReading")) == NO) {
        release_reader(reader, output);
        return false;
    }
    // Filled only once reading has started, so after a false return the caller has nothing to
    // release.
    sound.reader = reader;
    sound.output = output;
    return true;
}

// A picture of the BGRA buffer with every pixel opaque; all zero when the
// rows are too short to hold the width.
Image picture_of(CVPixelBufferRef image) {
    const auto width = static_cast<uint32_t>(CVPixelBufferGetWidth(image));
    const auto height = static_cast<uint32_t>(CVPixelBufferGetHeight(image));
    Image picture = Image::create(width, height);
    const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(image));
    const size_t stride = CVPixelBufferGetBytesPerRow(image);
    if (base == nullptr || stride < static_cast<size_t>(width) * 4) return picture;
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are stepped by the stride, which may be longer than width * 4 because of padding.
        const uint8_t* row = base + y * stride;
        uint32_t* out = picture.pixels.data() + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            // Bytes B, G, R, A become 0xAARRGGBB with the stored alpha ignored: 10 20 30 00 in hex
            // gives 0xFF302010.
            out[x] = 0xFF000000u | (uint32_t{row[4 * x + 2]} << 16) | (uint32_t{row[4 * x + 1]} << 8) | row[4 * x];
        }
    }
    return picture;
}

// Rounds up to an even size of at least 2: 0 and 1 give 2, 1919 gives 1920.
uint32_t even_size(uint32_t v) {
    const uint32_t up = static_cast<uint32_t>((uint64_t{v} + 1) & ~uint64_t{1});
    return up < 3 ? 2 : up;
}

}  // namespace

// Cancels a reader that is still reading (status 1), then gives up the references held on both
// objects, so it may run only once for a pair. Null is fine for either, since messages to nil do
// nothing.
void release_reader(id reader, id output) {
    if (send<NSInteger>(reader, selector("status")) == 1) send<void>(reader, selector("cancelReading"));
    send<void>(output, selector("release"));
    send<void>(reader, selector("release"));
}

bool trim_video(std::string_view path_view, uint32_t start_ms, uint32_t end_ms,
                const std::function<void(Event)>& post) {
    const std::string path(path_view);
    const std::string tmp = fmt::format("{}.trim.mp4", path);
    // An export does not overwrite an existing file, so a leftover from an earlier trim would make
    // this one fail.
    remove_beside(tmp);
    if (auto trimmed = trim(path, tmp, start_ms, end_ms); !trimmed) {
        remove_beside(tmp);
        shell_log::write_line(fmt::format("trim failed: {}", trimmed.error()));
        return false;
    }
    // Posted only after the rename, when the path already holds the trimmed video.
    post(Event::video_rewritten(path));
    return true;
}

std::optional<VideoInfo> open_reader(std::string_view path_view) {
    State& s = state();
    s.drop_reader();
    const std::string path(path_view);
    std::pair<id, id> made{nullptr, nullptr};
    auto info = open_track(path, made);
    if (!info) {
        log_failure("video read open", info.error());
        return std::nullopt;
    }
    s.reader = made;
    s.reader_path = path;
    return *info;
}

// Gives the next picture with its time, or nothing at the end and on a read error, which differ
// only in the log. Either way the reader is dropped, so later calls give nothing until open_reader
// succeeds again.
std::optional<VideoFrame> read_frame() {
    State& s = state();
    if (!s.reader) return std::nullopt;
    const auto [reader, output] = *s.reader;
    for (;;) {
        // A pool for each pass, so that long runs of skipped samples do not pile up temporary
        // objects.
        const objc::AutoreleasePool pool;
        const auto buffer = send<CMSampleBufferRef>(output, selector("copyNextSampleBuffer"));
        if (buffer == nullptr) {
            if (send<NSInteger>(reader, selector("status")) == 3) {
                auto failure = objc::error_with_context("video read", send<id>(reader, selector("error")));
                log_failure("video read", failure.error());
            }
            s.drop_reader();
            return std::nullopt;
        }
        const CVImageBufferRef image = CMSampleBufferGetImageBuffer(buffer);
        // Samples without a picture, or whose pixels cannot be locked, are passed over. The buffer
        // came from a copy call, so it is released here too.
        if (image == nullptr || CVPixelBufferLockBaseAddress(image, kCVPixelBufferLock_ReadOnly) != 0) {
            CFRelease(buffer);
            continue;
        }
        const double seconds = CMTimeGetSeconds(CMSampleBufferGetPresentationTimeStamp(buffer));
        // Negative, zero and non-finite times become 0; 1.5 seconds becomes 1500.
        const uint32_t t_ms = seconds > 0 && std::isfinite(seconds) ? num::round_to<uint32_t>(seconds * 1000.0) : 0;
        VideoFrame frame{t_ms, picture_of(image)};
        CVPixelBufferUnlockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
        CFRelease(buffer);
        s.last_read_ms = t_ms;
        return frame;
    }
}

// Replaces any writer still open, releasing it unfinished. A movie whose sound cannot be opened is
// still written, only silent.
bool open_writer(std::string_view path, uint32_t width, uint32_t height, uint32_t fps) {
    State& s = state();
    if (s.writer) {
        video_file::release_writer(*s.writer);
        s.writer.reset();
    }
    s.drop_sound();
    if (s.reader_path) {
        auto made = std::make_unique<CarriedAudio>();
        if (open_sound(*s.reader_path, *made)) s.sound = std::move(made);
    }
    s.last_frame_ms = 0;
    // Whole milliseconds, rounded down: 30 fps gives 33, and 0 counts as 1 fps and gives 1000.
    s.frame_ms = 1000 / std::max<uint32_t>(fps, 1);
    const bool with_sound = s.sound != nullptr;
    auto opened = video_file::open(path, even_size(width), even_size(height), with_sound, with_sound, 0);
    if (!opened) {
        log_failure("video write open", opened.error());
        s.drop_reader();
        s.drop_sound();
        return false;
    }
    s.writer = *opened;
    return true;
}

bool write_frame(const Image& frame, uint32_t t) {
    State& s = state();
    if (!s.writer) return false;
    // The time is passed as seconds and nanoseconds: 1234 ms becomes 1 and 234000000.
    if (auto appended = video_file::append_frame(*s.writer, frame, t / 1000, (t % 1000) * 1000000); !appended) {
        log_failure("video write", appended.error());
        return false;
    }
    if (s.sound) {
        CarriedAudio& a = *s.sound;
        // How far the source runs ahead of the output. A frame read at 5000 and written at 2000
        // gives 3000; the value changes where a stretch was cut out.
        const int64_t d = int64_t{s.last_read_ms} - t;
        s.last_frame_ms = std::max(s.last_frame_ms, t);
        const bool had_offset = a.has_offset;
        const int64_t old_offset = a.offset_ms;
        a.has_offset = true;
        a.offset_ms = d;
        Result<void> copied;
        // Sound before this frame still belongs to the previous one, so it is copied with the old
        // offset first. With offset 0 before and 3000 now, sound up to 2000 uses 0, and the next
        // 33 ms at 30 fps use 3000.
        if (a.copied_until_ms < t) {
            a.copied_until_ms = t;
            copied = video_file::copy_audio(a, *s.writer, t, had_offset ? old_offset : d);
        }
        if (copied) copied = video_file::copy_audio(a, *s.writer, int64_t{t} + s.frame_ms, d);
        if (!copied) {
            log_failure("video write audio", copied.error());
            // Failing sound does not stop the edit: the pictures go on without it and the call
            // still succeeds.
            s.drop_sound();
        }
    }
    return true;
}

bool finish_writer() {
    State& s = state();
    s.drop_reader();
    s.reader_path.reset();
    if (!s.writer) {
        s.drop_sound();
        return false;
    }
    // Without an offset no frame was written alongside the sound, so there is nothing to place.
    // Otherwise the sound is carried to the end of the last frame, before the file is finished.
    if (s.sound && s.sound->has_offset) {
        CarriedAudio& a = *s.sound;
        const uint32_t until = s.last_frame_ms + s.frame_ms;
        if (a.copied_until_ms < until) {
            a.copied_until_ms = until;
            if (auto copied = video_file::copy_audio(a, *s.writer, until, a.offset_ms); !copied) {
                log_failure("video write audio", copied.error());
            }
        }
    }
    s.drop_sound();
    // The handles move to a local and the State's copy is cleared, so that they are released
    // exactly once, below, whether finishing succeeds or fails.
    VideoFileWriter w = *s.writer;
    s.writer.reset();
    video_file::finish(w, std::nullopt);
    auto finished = video_file::wait_finished(w.writer);
    video_file::release_writer(w);
    if (!finished) {
        log_failure("video write finish", finished.error());
        return false;
    }
    return true;
}

}  // namespace vedit
