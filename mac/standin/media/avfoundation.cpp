// AVFoundation's writer, reader, asset, composition and export classes, as
// far as the video code uses them, over the FFmpeg movie layer. Everything
// finishes before the call returns: a finish or an export is complete (or
// failed) by the time its completion handler would have been started.
#include "mac/platform/coregraphics.hpp"
#include "mac/platform/media.hpp"
#include "mac/standin/foundation/foundation.hpp"
#include "mac/standin/media/buffers.hpp"
#include "mac/standin/media/movie.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

extern "C" {
// Each constant's text is its own name, so equality by content and by symbol agree.
#define AV_CONSTANT(name) const id name = standin::constant_string(#name)
AV_CONSTANT(AVFileTypeMPEG4);
AV_CONSTANT(AVMediaTypeVideo);
AV_CONSTANT(AVMediaTypeAudio);
AV_CONSTANT(AVVideoCodecKey);
AV_CONSTANT(AVVideoCodecTypeH264);
AV_CONSTANT(AVVideoWidthKey);
AV_CONSTANT(AVVideoHeightKey);
AV_CONSTANT(AVVideoColorPropertiesKey);
AV_CONSTANT(AVVideoColorPrimariesKey);
AV_CONSTANT(AVVideoColorPrimaries_ITU_R_709_2);
AV_CONSTANT(AVVideoTransferFunctionKey);
AV_CONSTANT(AVVideoTransferFunction_ITU_R_709_2);
AV_CONSTANT(AVVideoYCbCrMatrixKey);
AV_CONSTANT(AVVideoYCbCrMatrix_ITU_R_709_2);
AV_CONSTANT(AVFormatIDKey);
AV_CONSTANT(AVSampleRateKey);
AV_CONSTANT(AVNumberOfChannelsKey);
AV_CONSTANT(AVEncoderBitRateKey);
AV_CONSTANT(AVLinearPCMBitDepthKey);
AV_CONSTANT(AVLinearPCMIsFloatKey);
AV_CONSTANT(AVLinearPCMIsBigEndianKey);
AV_CONSTANT(AVLinearPCMIsNonInterleaved);
AV_CONSTANT(AVAssetExportPresetHighestQuality);
AV_CONSTANT(AVAssetExportPresetPassthrough);
#undef AV_CONSTANT
}

namespace standin::media {
namespace {

using objc::method;

id get(id dictionary, id key) { return objc::send<id>(dictionary, sel("objectForKey:"), key); }
int64_t number(id value) { return objc::send<long long>(value, sel("longLongValue")); }

// An autoreleased NSError of the framework's domain whose description is the
// text.
id make_error(std::string_view text, NSInteger code = -11800) {
    // The key and the domain are made once, on the first error, and reused; the value and the
    // dictionary are new for each error.
    static const id key = constant_string("NSLocalizedDescription");
    static const id domain = constant_string("AVFoundationErrorDomain");
    const id value = autorelease(new_string(text));
    // The method takes C arrays of objects and keys, so with a count of 1 the addresses of the two
    // variables serve as the arrays.
    const id info = objc::send<id>(objc_getClass("NSDictionary"), sel("dictionaryWithObjects:forKeys:count:"),
                                   &value, &key, NSUInteger{1});
    return objc::send<id>(objc_getClass("NSError"), sel("errorWithDomain:code:userInfo:"),
                          domain, code, info);
}

void set_out_error(id* out, std::string_view text) {
    // Callers that don't want the reason pass a null pointer.
    if (out != nullptr) *out = make_error(text);
}

std::string path_of_url(id url) { return text_of(objc::send<id>(url, sel("path"))); }

void replace(id& slot, id value) {
    // The new value is retained before the old one is released. If both are the same object and
    // the slot holds its last reference, the other order would destroy it before it is stored. The
    // slot owns one reference afterwards.
    retain(value);
    release(slot);
    slot = value;
}

double seconds(CMTime t) { return CMTimeGetSeconds(t); }

// ---------------------------------------------------------------- writer

struct WriterObject;

// One track of a movie being written. It holds no encoder: its data goes to the writer's movie, so
// it can take data only while attached to a writer that is writing. The width and height are set
// for video alone.
struct WriterInputObject : Object {
    id media_type = nullptr;
    bool video = false;
    int width = 0;
    int height = 0;
    bool finished = false;
    WriterObject* writer = nullptr;  // not retained; the writer clears it
    // Takes BGRA frames converted for the encoder, one after the other.
    CVPixelBufferPoolRef nv12 = nullptr;
    ~WriterInputObject() {
        release(media_type);
        if (nv12 != nullptr) CVPixelBufferPoolRelease(nv12);
    }
};

// Owns its inputs and the movie they write into. `movie` exists exactly while `status` is 1:
// starting creates it, finishing or failing drops it. The methods that use the movie therefore
// test only the status before they dereference it, and a new path that changes one has to change
// the other.
struct WriterObject : Object {
    std::string path;
    std::vector<WriterInputObject*> inputs;
    NSInteger status = 0;  // unknown, writing, completed, failed, cancelled
    id error = nullptr;
    int64_t start_us = 0;
    std::unique_ptr<MovieWriter> movie;
    ~WriterObject() {
        // The program may hold an input longer than the writer. Clearing the back pointer makes
        // such an input refuse data instead of reaching into a destroyed writer.
        for (WriterInputObject* input : inputs) {
            input->writer = nullptr;
            release(input);
        }
        release(error);
    }
    // Failing is final: every method that writes asks for status 1, so later appends return NO and
    // the first error stays in place.
    void fail(std::string_view text) {
        status = 3;
        replace(error, make_error(text));
        movie.reset();
    }
};

// Retains its input, and the input points to its writer without retaining it, so the three objects
// form no reference cycle.
struct AdaptorObject : Object {
    id input = nullptr;
    ~AdaptorObject() { release(input); }
};

id writer_init(id self, SEL, id url, id file_type, id* error) {
    if (!objects_equal(file_type, AVFileTypeMPEG4)) {
        set_out_error(error, "only MPEG-4 files are written");
        // A failing initializer gives up the reference that the caller got from alloc, so the
        // caller must go on with the returned nil and not with the old pointer.
        release(self);
        return nullptr;
    }
    storage<WriterObject>(self).path = path_of_url(url);
    return self;
}

BOOL writer_can_add(id self, SEL, id input) {
    const WriterObject& w = storage<WriterObject>(self);
    const auto& in = storage<WriterInputObject>(input);
    // Inputs can be added only before writing starts, and an input belongs to at most one writer
    // for as long as that writer lives.
    if (w.status != 0 || in.writer != nullptr) return NO;
    // A size missing from the settings or not positive is caught here, not when the input is made.
    if (in.video && (in.width <= 0 || in.height <= 0)) return NO;
    for (const WriterInputObject* other : w.inputs) {
        // At most one video and one sound input are accepted, so writer_start can pick the video
        // one without choosing.
        if (other->video == in.video) return NO;
    }
    return YES;
}

void writer_add(id self, SEL sel_, id input) {
    // Adding without asking canAddInput: first ends the program when the input does not fit, so
    // callers have to check before they add.
    if (writer_can_add(self, sel_, input) == NO) fatal("-[AVAssetWriter addInput:] of an input it cannot add");
    auto& in = storage<WriterInputObject>(input);
    in.writer = &storage<WriterObject>(self);
    in.writer->inputs.push_back(&in);
    // This reference stands for the entry in `inputs`; the writer's destructor releases it.
    retain(input);
}

BOOL writer_start(id self, SEL) {
    WriterObject& w = storage<WriterObject>(self);
    if (w.status != 0) return NO;
    const WriterInputObject* video = nullptr;
    bool audio = false;
    for (const WriterInputObject* in : w.inputs) {
        if (in->video) video = in;
        if (!in->video) audio = true;
    }
    // Sound alone is not enough: the movie takes its size from the video input. Starting without
    // one puts the writer into the failed state, whereas a second start only returns NO.
    if (video == nullptr) {
        w.fail("a movie needs a video track");
        return NO;
    }
    std::string text;
    w.movie = MovieWriter::create(w.path, video->width, video->height, audio, 0, text);
    if (!w.movie) {
        w.fail(text);
        return NO;
    }
    w.status = 1;
    return YES;
}

void writer_start_session(id self, SEL, CMTime time) {
    // The session's start becomes zero in the movie. With a start of 2.5 s this is 2500000, and a
    // frame at 2.54 s is written at 40000. Rounding matters because the product can fall just
    // below a whole number, and truncating would lose a microsecond.
    storage<WriterObject>(self).start_us = static_cast<int64_t>(std::llround(seconds(time) * 1e6));
}

void writer_end_session(id self, SEL, CMTime time) {
    WriterObject& w = storage<WriterObject>(self);
    // An invalid time leaves the end of the movie unset. The end is relative to the session's
    // start, like the frame times, so the session has to be started before it is ended.
    if (w.status == 1 && (time.flags & kCMTimeFlags_Valid) != 0) {
        w.movie->set_end(static_cast<int64_t>(std::llround(seconds(time) * 1e6)) - w.start_us);
    }
}

// The handler argument is neither named nor called; the outcome is to be read from the status and
// the error once this returns. A writer that is not writing is left as it is, so a second finish
// does nothing.
void writer_finish(id self, SEL, id) {
    WriterObject& w = storage<WriterObject>(self);
    if (w.status != 1) return;
    std::string text;
    if (!w.movie->finish(text)) {
        w.fail(text);
        return;
    }
    // The movie is dropped only after finish has succeeded, and status 2 then turns away further
    // appends.
    w.movie.reset();
    w.status = 2;
}

NSInteger writer_status(id self, SEL) { return storage<WriterObject>(self).status; }
id writer_error(id self, SEL) { return storage<WriterObject>(self).error; }

// Accepts H.264 video, or two-channel AAC sound at kAudioRate, and gives nil for anything else.
// The media type is retained before the checks, and the release of a refused object gives it back
// through the destructor.
id input_init(id self, SEL, id media_type, id settings) {
    auto& in = storage<WriterInputObject>(self);
    in.media_type = retain(media_type);
    in.video = objects_equal(media_type, AVMediaTypeVideo);
    if (in.video) {
        if (!objects_equal(get(settings, AVVideoCodecKey), AVVideoCodecTypeH264)) {
            release(self);
            return nullptr;
        }
        in.width = static_cast<int>(number(get(settings, AVVideoWidthKey)));
        in.height = static_cast<int>(number(get(settings, AVVideoHeightKey)));
    } else if (!objects_equal(media_type, AVMediaTypeAudio) ||
               number(get(settings, AVFormatIDKey)) != kAudioFormatMPEG4AAC ||
               number(get(settings, AVSampleRateKey)) != kAudioRate ||
               number(get(settings, AVNumberOfChannelsKey)) != 2) {
        release(self);
        return nullptr;
    }
    return self;
}

// Accepted so that callers can set it; it has no effect, since an append does its work before it
// returns.
void input_set_real_time(id, SEL, BOOL) {}
void input_set_time_scale(id, SEL, int32_t) {}

// An input never asks its caller to wait: it is ready from the writer's start until it is marked
// finished or the writer stops.
BOOL input_ready(id self, SEL) {
    const auto& in = storage<WriterInputObject>(self);
    return in.writer != nullptr && in.writer->status == 1 && !in.finished ? YES : NO;
}

// A picture input that ends while the sound goes on gives its encoder's
// memory back at once.
void input_mark_finished(id self, SEL) {
    auto& in = storage<WriterInputObject>(self);
    if (in.finished) return;
    // Set before the status is looked at, so an input marked finished before writing starts takes
    // no data afterwards either.
    in.finished = true;
    if (in.nv12 != nullptr) CVPixelBufferPoolRelease(in.nv12);
    in.nv12 = nullptr;
    WriterObject* w = in.writer;
    // For sound, or when nothing is being written, the flag alone is enough; only pictures have an
    // encoder to close early.
    if (!in.video || w == nullptr || w->status != 1) return;
    std::string text;
    if (!w->movie->end_pictures(text)) w->fail(text);
}

// The shared end of both picture routes, the adaptor and the sample buffers. NO with the writer
// still writing means that the call was refused; a frame that was tried and could not be written
// fails the whole writer.
BOOL append_image(WriterInputObject& in, CVPixelBufferRef buffer, CMTime time) {
    WriterObject* w = in.writer;
    if (w == nullptr || w->status != 1 || in.finished || buffer == nullptr) return NO;
    if (buffer->format == kCVPixelFormatType_32BGRA && buffer->width == w->movie->width() &&
        buffer->height == w->movie->height()) {
        // Converted straight into the encoder's frame.
        const int64_t us = static_cast<int64_t>(std::llround(seconds(time) * 1e6)) - w->start_us;
        std::string text;
        // The stride is counted in pixels here, not in bytes, because the source is read as 32-bit
        // values: a row of 7680 bytes is passed as 1920.
        const bool ok = w->movie->write_bgra(reinterpret_cast<const uint32_t*>(buffer->planes[0].data()),
                                             buffer->strides[0] / 4, us, text);
        if (!ok) w->fail(text);
        return ok ? YES : NO;
    }
    CVPixelBufferRef nv12 = buffer;
    if (buffer->format == kCVPixelFormatType_32BGRA) {
        if (in.nv12 == nullptr || in.nv12->width != buffer->width || in.nv12->height != buffer->height) {
            if (in.nv12 != nullptr) CVPixelBufferPoolRelease(in.nv12);
            in.nv12 = new_pixel_buffer_pool(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, buffer->width,
                                            buffer->height);
        }
        nv12 = nullptr;
        if (in.nv12 != nullptr && CVPixelBufferPoolCreatePixelBuffer(nullptr, in.nv12, &nv12) != 0) nv12 = nullptr;
        if (nv12 == nullptr || !bgra_to_nv12(buffer, nv12)) {
            if (nv12 != nullptr) release(nv12);
            w->fail("the pixel buffer cannot be converted");
            return NO;
        }
    } else {
        // A buffer from the caller gets a reference of its own, so the single release below is
        // right both for it and for a buffer created here.
        retain(nv12);
    }
    std::string text;
    bool ok = false;
    if (nv12->format != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange || nv12->width != w->movie->width() ||
        nv12->height != w->movie->height()) {
        text = "the pixel buffer does not fit the track";
    } else {
        // The time is taken from the session's start, as on the direct route, so both routes place
        // a frame at the same moment.
        const int64_t us = static_cast<int64_t>(std::llround(seconds(time) * 1e6)) - w->start_us;
        ok = w->movie->write_nv12(nv12->planes[0].data(), nv12->strides[0], nv12->planes[1].data(), nv12->strides[1],
                                  us, text);
    }
    release(nv12);
    if (!ok) w->fail(text);
    return ok ? YES : NO;
}

BOOL input_append_sample(id self, SEL, CMSampleBufferRef sample) {
    auto& in = storage<WriterInputObject>(self);
    WriterObject* w = in.writer;
    // These refusals change nothing. Sound in a layout that the encoder does not take, tested
    // further down, fails the writer instead.
    if (w == nullptr || w->status != 1 || in.finished || sample == nullptr) return NO;
    if (in.video) return append_image(in, sample->image, sample->time);
    const AudioStreamBasicDescription* f = sample->format ? &sample->format->audio : nullptr;
    if (f == nullptr || sample->data == nullptr || f->mFormatID != kAudioFormatLinearPCM || f->mBitsPerChannel != 16 ||
        f->mChannelsPerFrame != 2 || (f->mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0) {
        w->fail("the sound is not 16-bit interleaved stereo");
        return NO;
    }
    // A stereo frame of 16-bit samples takes 4 bytes. The smaller of the declared count and what
    // the data holds is used, so a block that is shorter than it claims is not read past its end:
    // 1024 declared frames over 2048 bytes give 512.
    const size_t frames = std::min<size_t>(static_cast<size_t>(sample->count), sample->data->bytes.size() / 4);
    // Copying into a vector of int16_t gives the encoder properly aligned samples, whatever the
    // alignment of the bytes.
    std::vector<int16_t> values(frames * 2);
    std::memcpy(values.data(), sample->data->bytes.data(), frames * 4);
    const double at = seconds(sample->time) - static_cast<double>(w->start_us) / 1e6;
    std::string text;
    // Sound is placed by sample frame and not by microsecond: a block half a second into the
    // session starts at half of kAudioRate.
    if (!w->movie->write_audio(values.data(), frames, static_cast<int64_t>(std::llround(at * kAudioRate)), text)) {
        w->fail(text);
        return NO;
    }
    return YES;
}

// The pixel buffer attributes are ignored; append_image looks at each buffer's own format instead.
id adaptor_init(id self, SEL, id input, id) {
    storage<AdaptorObject>(self).input = retain(input);
    return self;
}

BOOL adaptor_append(id self, SEL, CVPixelBufferRef buffer, CMTime time) {
    const id input = storage<AdaptorObject>(self).input;
    return append_image(storage<WriterInputObject>(input), buffer, time);
}

// ---------------------------------------------------------------- assets

struct AssetObject : Object {
    std::string path;
    // Empty when the file could not be probed. The asset exists all the same, and the trouble
    // shows later as an invalid duration, no tracks and a refused reader, composition or export.
    std::optional<Probe> probe;
};

// Holds copies of what it needs from the asset, so it keeps working after the asset is released
// and takes no reference to it.
struct TrackObject : Object {
    std::string path;
    bool video = false;
    CGSize size{};
    float rate = 0;
};

id asset_with_url(Class self, SEL, id url, id) {
    const id object = alloc(self);
    auto& a = storage<AssetObject>(object);
    a.path = path_of_url(url);
    // The file is probed once, here. A file that is still being written, or is replaced later,
    // keeps the duration and tracks seen at this moment until a new asset is made.
    a.probe = probe(a.path);
    return autorelease(object);
}

CMTime duration_of(const std::optional<Probe>& p) {
    // The zeroed time has no valid flag, so callers can tell an unreadable file from a movie of no
    // length.
    if (!p) return CMTime{};
    return time_of_seconds(p->duration);
}

CMTime asset_duration(id self, SEL) { return duration_of(storage<AssetObject>(self).probe); }

// Gives at most one track, and a new object on each call, so tracks should not be compared by
// pointer. Any media type other than video is looked up as sound.
id asset_tracks(id self, SEL, id media_type) {
    const auto& a = storage<AssetObject>(self);
    const bool video = objects_equal(media_type, AVMediaTypeVideo);
    const bool present = a.probe && (video ? a.probe->has_video : a.probe->has_audio);
    if (!present) return autorelease(new_array({}));
    const id track = alloc(find_class("AVAssetTrack"));
    auto& t = storage<TrackObject>(track);
    t.path = a.path;
    t.video = video;
    if (video) {
        t.size = CGSize{static_cast<double>(a.probe->width), static_cast<double>(a.probe->height)};
        t.rate = static_cast<float>(a.probe->fps);
    }
    const id array = autorelease(new_array(std::span<const id>(&track, 1)));
    // The array keeps the track alive; this gives up the reference that alloc returned.
    release(track);
    return array;
}

CGSize track_size(id self, SEL) { return storage<TrackObject>(self).size; }
float track_rate(id self, SEL) { return storage<TrackObject>(self).rate; }

// ---------------------------------------------------------------- reader

struct ReaderObject;

// One decoded track of a reader. `movie` is open from the start of reading until the track runs
// out, the reader fails or is cancelled, or the reader goes away.
struct OutputObject : Object {
    id track = nullptr;
    PixelFormat format = PixelFormat::Bgra;
    ReaderObject* reader = nullptr;  // not retained; the reader clears it
    std::unique_ptr<MovieReader> movie;
    ~OutputObject() { release(track); }
};

struct ReaderObject : Object {
    id asset = nullptr;
    std::vector<OutputObject*> outputs;
    NSInteger status = 0;  // unknown, reading, completed, failed, cancelled
    id error = nullptr;
    ~ReaderObject() {
        // An output may outlive its reader. Its decoder is closed and its back pointer cleared, so
        // asking it for more gives nothing instead of touching freed memory.
        for (OutputObject* out : outputs) {
            out->reader = nullptr;
            out->movie.reset();
            release(out);
        }
        release(asset);
        release(error);
    }
    void fail(std::string_view text) {
        status = 3;
        replace(error, make_error(text, -11829));
        // One failing output stops them all: the other decoders are closed too, so no output goes
        // on delivering from a failed reader.
        for (OutputObject* out : outputs) out->movie.reset();
    }
};

id reader_init(id self, SEL, id asset, id* error) {
    // An asset whose file could not be probed is refused here, so later methods can count on a
    // readable source.
    if (asset == nullptr || !storage<AssetObject>(asset).probe) {
        set_out_error(error, "Cannot Open");
        release(self);
        return nullptr;
    }
    storage<ReaderObject>(self).asset = retain(asset);
    return self;
}

BOOL reader_can_add(id self, SEL, id output) {
    const auto& r = storage<ReaderObject>(self);
    const auto& out = storage<OutputObject>(output);
    // The track has to come from the asset's file. Paths are compared, not objects, because tracks
    // carry only the path; two assets made from the same path therefore count as the same.
    return r.status == 0 && out.reader == nullptr && out.track != nullptr &&
                   storage<TrackObject>(out.track).path == storage<AssetObject>(r.asset).path
               ? YES
               : NO;
}

void reader_add(id self, SEL sel_, id output) {
    if (reader_can_add(self, sel_, output) == NO) fatal("-[AVAssetReader addOutput:] of an output it cannot add");
    auto& out = storage<OutputObject>(output);
    out.reader = &storage<ReaderObject>(self);
    // The list entry owns the reference taken below, and the back pointer set above is not
    // counted, so reader and output don't keep each other alive.
    out.reader->outputs.push_back(&out);
    retain(output);
}

BOOL reader_start(id self, SEL) {
    auto& r = storage<ReaderObject>(self);
    if (r.status != 0 || r.outputs.empty()) return NO;
    // Each output opens the file for itself, so sound and pictures can be read at different speeds
    // without one holding up the other. If a later one fails to open, fail() closes those already
    // open.
    for (OutputObject* out : r.outputs) {
        const auto& t = storage<TrackObject>(out->track);
        std::string text;
        out->movie = MovieReader::open(t.path, t.video ? Track::Video : Track::Audio, out->format, text);
        if (!out->movie) {
            r.fail(text);
            return NO;
        }
    }
    // Set only once every output is open, so a reading status means that each output started with
    // a decoder.
    r.status = 1;
    return YES;
}

void reader_cancel(id self, SEL) {
    auto& r = storage<ReaderObject>(self);
    if (r.status != 1) return;
    // Cancelling is final: the decoders are closed, and startReading accepts only a reader in
    // state 0.
    r.status = 4;
    for (OutputObject* out : r.outputs) out->movie.reset();
}

NSInteger reader_status(id self, SEL) { return storage<ReaderObject>(self).status; }
id reader_error(id self, SEL) { return storage<ReaderObject>(self).error; }

id output_init(id self, SEL, id track, id settings) {
    auto& out = storage<OutputObject>(self);
    out.track = retain(track);
    if (storage<TrackObject>(track).video) {
        const id format = get(settings, kCVPixelBufferPixelFormatTypeKey);
        // Pictures come as BGRA unless the settings ask for video-range NV12, so an unknown pixel
        // format falls back to BGRA. Sound has no such fallback: anything but 16-bit linear PCM
        // gives nil.
        out.format = format != nullptr && number(format) == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange
                         ? PixelFormat::Nv12
                         : PixelFormat::Bgra;
    } else if (number(get(settings, AVFormatIDKey)) != kAudioFormatLinearPCM ||
               number(get(settings, AVLinearPCMBitDepthKey)) != 16) {
        release(self);
        return nullptr;
    }
    return self;
}

void output_set_copies(id, SEL, BOOL) {}

// A null result means the end, a failure, or a reader that is not reading; the caller tells them
// apart by the reader's status.
CMSampleBufferRef output_next(id self, SEL) {
    auto& out = storage<OutputObject>(self);
    ReaderObject* r = out.reader;
    if (r == nullptr || r->status != 1 || !out.movie) return nullptr;
    std::string text;
    std::optional<Decoded> d = out.movie->next(text);
    if (!d) {
        // The decoder gives nothing both at the end and on an error; only the text tells the two
        // apart.
        if (!text.empty()) {
            r->fail(text);
        } else {
            out.movie.reset();
            // The reader is complete only when every output has run out. A caller that drains the
            // pictures and leaves the sound unread keeps seeing status 1.
            const bool all_done =
                std::all_of(r->outputs.begin(), r->outputs.end(), [](const OutputObject* o) { return !o->movie; });
            if (all_done) r->status = 2;
        }
        return nullptr;
    }
    const CMTime time = time_of_seconds(d->time);
    if (!storage<TrackObject>(out.track).video) {
        // The samples are interleaved stereo: 2048 values are 1024 frames and take 4096 bytes.
        const int64_t frames = static_cast<int64_t>(d->samples.size() / 2);
        std::vector<uint8_t> bytes(d->samples.size() * 2);
        std::memcpy(bytes.data(), d->samples.data(), bytes.size());
        return new_sound_sample(std::move(bytes), frames, time);
    }
    const OSType format = out.format == PixelFormat::Bgra ? kCVPixelFormatType_32BGRA
                                                          : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    CVPixelBufferRef image = new_pixel_buffer(format, d->width, d->height);
    if (image == nullptr) {
        r->fail("the frame has no usable size");
        return nullptr;
    }
    // The decoded rows lie close together, while the image may pad its rows to a longer stride, so
    // the copy goes row by row. A row is 4 bytes a pixel in BGRA and 1 byte a pixel in the luma
    // plane of NV12.
    const size_t row = out.format == PixelFormat::Bgra ? static_cast<size_t>(d->width) * 4 : d->width;
    for (int y = 0; y < d->height; ++y) {
        std::memcpy(image->planes[0].data() + y * image->strides[0], d->pixels.data() + y * row, row);
    }
    if (out.format == PixelFormat::Nv12) {
        // The chroma plane follows the luma rows directly. It has half as many rows of the same
        // byte width, since each pair of pixels shares two bytes: at 1920x1080 it begins at byte
        // 2073600 and has 540 rows.
        const uint8_t* chroma = d->pixels.data() + row * d->height;
        for (int y = 0; y < d->height / 2; ++y) {
            std::memcpy(image->planes[1].data() + y * image->strides[1], chroma + y * row, row);
        }
    }
    return new_image_sample(image, time);
}

// ---------------------------------------------------------------- composition and export

struct Piece {
    // A piece is a stretch of a source file placed on the movie's time line. A source moment s is
    // shown at `at` + (s - `from`) as long as that stays within `length`: with `at` 4 and `from`
    // 1, source second 2.5 is shown at 5.5.
    std::string path;
    double at = 0;      // movie time where it begins
    double from = 0;    // source time of its first moment
    double length = 0;  // seconds
};

struct CompositionObject : Object {
    // Kept sorted by `at`, so the export can walk the pieces in the order of the movie.
    std::vector<Piece> pieces;
    double duration = 0;
};

id composition_new(Class self, SEL) { return autorelease(alloc(self)); }

CMTime composition_duration(id self, SEL) {
    // The time is given in whole microseconds over a scale of 1000000, so 2.5 s is 2500000; an
    // empty composition gives a valid zero.
    return CMTime{static_cast<int64_t>(std::llround(storage<CompositionObject>(self).duration * 1e6)), 1000000,
                  kCMTimeFlags_Valid, 0};
}

BOOL composition_insert(id self, SEL, CMTimeRange range, id asset, CMTime at, id* error) {
    auto& c = storage<CompositionObject>(self);
    // The class is checked before the storage is read, because another object's memory would be
    // taken for an asset.
    if (asset == nullptr || !is_kind_of(asset, find_class("AVURLAsset")) || !storage<AssetObject>(asset).probe) {
        set_out_error(error, "Cannot Open");
        return NO;
    }
    const double from = seconds(range.start);
    const double length = seconds(range.duration);
    const double start = seconds(at);
    // An invalid or indefinite time turns into a number that is not finite, which would spoil the
    // sorting and the sums below. The composition is still untouched at this point, so a refused
    // insert leaves it as it was.
    if (!std::isfinite(from) || !std::isfinite(length) || !std::isfinite(start) || length < 0 || start < 0) {
        set_out_error(error, "The time range is not valid");
        return NO;
    }
    // Later pieces move back by the inserted length, as an insertion does.
    for (Piece& p : c.pieces) {
        // With one piece of 5 s at 0, inserting 3 s at 0 moves the old piece to 3, and the
        // duration becomes 8. Appending at the very end moves nothing.
        if (p.at >= start) p.at += length;
    }
    c.pieces.push_back(Piece{storage<AssetObject>(asset).path, start, from, length});
    std::sort(c.pieces.begin(), c.pieces.end(), [](const Piece& a, const Piece& b) { return a.at < b.at; });
    c.duration = std::max(c.duration, 0.0) + length;
    return YES;
}

// The status numbers are not the writer's: here 3 is completed and 4 failed, while a writer uses 2
// and 3.
struct ExportObject : Object {
    std::vector<Piece> pieces;
    bool passthrough = false;
    std::string output;
    id file_type = nullptr;
    std::optional<CMTimeRange> range;
    NSInteger status = 0;  // unknown, waiting, exporting, completed, failed, cancelled
    id error = nullptr;
    ~ExportObject() {
        release(file_type);
        release(error);
    }
};

id export_init(id self, SEL, id asset, id preset) {
    auto& e = storage<ExportObject>(self);
    e.passthrough = objects_equal(preset, AVAssetExportPresetPassthrough);
    if (asset != nullptr && is_kind_of(asset, find_class("AVMutableComposition"))) {
        // The pieces are copied, so inserting into the composition afterwards does not change this
        // export.
        e.pieces = storage<CompositionObject>(asset).pieces;
    } else if (asset != nullptr && is_kind_of(asset, find_class("AVURLAsset"))) {
        const auto& a = storage<AssetObject>(asset);
        // A plain asset becomes a single piece that covers the whole file. One without video
        // leaves the list empty, and the initializer then gives nil.
        if (a.probe && a.probe->has_video) e.pieces.push_back(Piece{a.path, 0, 0, a.probe->duration});
    }
    if (e.pieces.empty()) {
        release(self);
        return nullptr;
    }
    return self;
}

void export_set_url(id self, SEL, id url) { storage<ExportObject>(self).output = path_of_url(url); }
// The stored type is owned by the session, so setting it again releases the earlier one.
void export_set_type(id self, SEL, id type) { replace(storage<ExportObject>(self).file_type, type); }
void export_set_range(id self, SEL, CMTimeRange range) { storage<ExportObject>(self).range = range; }

// Whether the export can carry the pieces' coded pictures over as they are:
// a passthrough of whole pieces coded alike, as a recording's segments are.
bool copies_pictures(const ExportObject& e) {
    // A coded picture usually depends on earlier ones, so a movie cut at an arbitrary moment
    // cannot be carried over as it is. For the same reason a piece that starts inside its source
    // rules out copying.
    if (!e.passthrough || (e.range && (e.range->start.flags & kCMTimeFlags_Valid) != 0)) return false;
    std::vector<std::string> paths;
    for (const Piece& p : e.pieces) {
        if (std::abs(p.from) > 1e-9) return false;
        paths.push_back(p.path);
    }
    return pictures_join_as_they_are(paths);
}

// Writes what falls into the range into the output: the pictures copied
// when `copy` is set, otherwise decoded and encoded again; the sound always
// decoded and encoded, as one stream without the seams that each piece's own
// encoder start and end would leave at every joint. `unfit` tells that a
// copy could not be made and an encoding export would do.
std::string run_export(const ExportObject& e, bool copy, bool& unfit) {
    unfit = false;
    double total = 0;
    // The movie ends where the last of its pieces ends, whichever piece that is.
    for (const Piece& p : e.pieces) total = std::max(total, p.at + p.length);
    double begin = 0;
    double end = total;
    if (e.range && (e.range->start.flags & kCMTimeFlags_Valid) != 0) {
        begin = std::max(0.0, seconds(e.range->start));
        // The range is clipped to the movie: 5 s from second 8 of a 10 s movie gives 8 to 10.
        end = std::min(total, begin + std::max(0.0, seconds(e.range->duration)));
    }
    // The first piece decides the picture size of the whole output.
    const std::optional<Probe> first = probe(e.pieces.front().path);
    if (!first || !first->has_video) return "Cannot Open";
    bool audio = false;
    for (const Piece& p : e.pieces) {
        const auto info = probe(p.path);
        // One piece with sound is enough to give the movie a sound track; pieces without sound
        // then add nothing to it.
        audio = audio || (info && info->has_audio);
    }
    std::string text;
    auto writer = copy ? MovieWriter::create_copying(e.output, e.pieces.front().path, audio, text)
                       : MovieWriter::create(e.output, first->width, first->height, audio, 0, text);
    if (!writer) return text;
    // One below zero, so that a first frame at time 0 passes the test for rising times.
    int64_t last_us = -1;
    int64_t frames = 0;
    const auto write = [&](const Decoded& d, int64_t us) {
        // Returning true here means "passed over", not "written": frames that do not move time
        // forward, or differ in size from the output, are left out without failing the export.
        if (us <= last_us || d.width != writer->width() || d.height != writer->height()) return true;
        const uint8_t* luma = d.pixels.data();
        const uint8_t* chroma = luma + static_cast<size_t>(d.width) * d.height;
        if (!writer->write_nv12(luma, d.width, chroma, d.width, us, text)) return false;
        last_us = us;
        ++frames;
        return true;
    };
    // The frame showing where the range begins, when it started before: a
    // movie whose frames come sparsely still shows it from the cut on.
    std::optional<Decoded> showing;
    for (const Piece& p : e.pieces) {
        if (copy) {
            // A negative count is a failure. `unfit` then tells export_run whether encoding is
            // worth a try.
            const int64_t copied = writer->copy_pictures(p.path, p.at, p.length, unfit, text);
            if (copied < 0) return text;
            frames += copied;
        }
        // When copying, the pictures are already in place; the null reader skips the loop below
        // and only the sound is still handled.
        auto video = copy ? nullptr : MovieReader::open(p.path, Track::Video, PixelFormat::Nv12, text);
        if (!copy && !video) return text;
        while (video) {
            auto d = video->next(text);
            if (!d) break;
            const double t = d->time - p.from;
            // A piece covers its start but not its end, so a frame exactly at the joint belongs to
            // the next piece and is not written twice. The small tolerance absorbs rounding in the
            // subtraction.
            if (t < -1e-9 || t >= p.length - 1e-9) continue;
            const double m = p.at + t;
            if (m < begin - 1e-9) {
                // Each frame before the range replaces the one held, so what remains is the last
                // one still on show when the range begins.
                showing = std::move(d);
                continue;
            }
            if (m >= end - 1e-9) continue;
            const int64_t us = static_cast<int64_t>(std::llround((m - begin) * 1e6));
            // With a range from 5 s and frames at 4.8 and 5.3, the frame from 4.8 is written at 0
            // and the other at 300000. If a frame falls exactly on the start, the held one is not
            // needed and is dropped.
            if (showing && us > 0 && !write(*showing, 0)) return text;
            showing.reset();
            if (!write(*d, us)) return text;
        }
        // The loop also ends when decoding fails, and only the text shows that.
        if (!text.empty()) return text;
        if (!audio) continue;
        auto sound = MovieReader::open(p.path, Track::Audio, PixelFormat::Bgra, text);
        if (!sound) {
            // A piece without a readable sound track is no failure. The message has to go, or it
            // would be taken for one later.
            text.clear();
            continue;
        }
        while (auto d = sound->next(text)) {
            const int64_t count = static_cast<int64_t>(d->samples.size() / 2);
            int64_t skip = 0;
            int64_t keep = count;
            const double t = d->time - p.from;
            const double m = p.at + t;
            // Cut to the piece and to the range, frame by frame.
            const double lo = std::max(p.at, begin);
            const double hi = std::min(p.at + p.length, end);
            // Drops the part of a block that lies before the piece or the range. A block starting
            // 0.01 s too early loses 0.01 * kAudioRate frames, at most the whole block.
            if (m < lo) skip = std::min<int64_t>(count, std::llround((lo - m) * kAudioRate));
            // The number of frames from the block's start to the cut. It is negative for a block
            // that lies wholly after it, and the test below then passes over that block.
            const int64_t limit = std::llround((hi - m) * kAudioRate);
            keep = std::min(keep, limit);
            if (keep <= skip) continue;
            // The position counts from the start of the range, and the skipped frames are added so
            // that the kept ones stay at their own time.
            const int64_t start = std::llround((m - begin) * kAudioRate) + skip;
            if (!writer->write_audio(d->samples.data() + skip * 2, static_cast<size_t>(keep - skip), start, text)) {
                return text;
            }
        }
        text.clear();
    }
    // No frame started inside the range, but one was still on show: with frames at 0 and 1 s and a
    // range from 3 to 5 s, the frame from 1 s becomes the whole picture track.
    if (showing && begin < end - 1e-9 && !write(*showing, 0)) return text;
    if (frames == 0) return "There is nothing to export in the time range";
    // A trimmed movie ends where its range ends, not a frame's length after its
    // last kept frame: with frames missing from the grid that could run long.
    writer->set_end(std::llround((end - begin) * 1e6));
    if (!writer->finish(text)) return text;
    return {};
}

void export_run(id self, SEL, id) {
    auto& e = storage<ExportObject>(self);
    // A session runs once; whether it completed or failed, calling again does nothing.
    if (e.status != 0) return;
    e.status = 2;
    std::error_code ec;
    std::string text;
    if (!objects_equal(e.file_type, AVFileTypeMPEG4)) {
        text = "only MPEG-4 files are written";
    } else if (e.output.empty() || std::filesystem::exists(e.output, ec)) {
        text = "Cannot Save: the output file exists";
    } else {
        bool unfit = false;
        text = run_export(e, copies_pictures(e), unfit);
        // Copying is tried first where it looks possible. If it turns out not to be, the partial
        // file is removed and the whole export is done again with encoding; run_export clears
        // `unfit` at its start, so there is no third attempt.
        if (unfit) {
            std::filesystem::remove(e.output, ec);
            text = run_export(e, false, unfit);
        }
    }
    if (text.empty()) {
        e.status = 3;
        return;
    }
    std::filesystem::remove(e.output, ec);
    e.status = 4;
    replace(e.error, make_error(text, -11800));
}

NSInteger export_status(id self, SEL) { return storage<ExportObject>(self).status; }
id export_error(id self, SEL) { return storage<ExportObject>(self).error; }


// ---------------------------------------------------------------- image generator

struct GeneratorObject : Object {
    // Only the path is kept, so the generator needs no reference to the asset; for an asset of
    // another class it stays empty.
    std::string path;
};

id generator_with_asset(Class self, SEL, id asset) {
    const id object = alloc(self);
    if (asset != nullptr && is_kind_of(asset, find_class("AVURLAsset")))
        storage<GeneratorObject>(object).path = storage<AssetObject>(asset).path;
    return autorelease(object);
}

void generator_set_transform(id, SEL, BOOL) {}
// Ignored, because the generator looks for the exact frame in any case.
void generator_set_tolerance(id, SEL, CMTime) {}

// The frame shown at the time: the last one that starts at or before it (the
// first frame for an earlier time), whatever the tolerances allow.
CGImageRef generator_copy_image(id self, SEL, CMTime at, CMTime* actual, id* error) {
    const std::string& path = storage<GeneratorObject>(self).path;
    const double t = seconds(at);
    std::string text;
    std::optional<Decoded> best;
    // The seek lands on a key frame by its decoding time; with reordered
    // frames that one can show after the time asked for, and then the search
    // starts again from the beginning of the movie.
    for (const bool seek : {std::isfinite(t) && t > 0, false}) {
        text.clear();
        // Each pass opens the movie afresh, so the second one starts at the first frame wherever
        // the seek had left the first reader.
        auto reader = MovieReader::open(path, Track::Video, PixelFormat::Bgra, text);
        if (!reader) {
            set_out_error(error, "Cannot Open");
            return nullptr;
        }
        // A failed seek only costs the shortcut: the next pass reads from the beginning.
        if (seek && !reader->seek(t)) continue;
        best.reset();
        while (auto d = reader->next(text)) {
            // With frames at 0, 0.04 and 0.08 and a time of 0.05, reading stops at 0.08 and keeps
            // 0.04. After a seek, a first frame that is already too late ends the pass with
            // nothing found. Without one, the first frame is kept even if it is later than the
            // time asked for.
            if (d->time > t + 1e-6 && (best || seek)) break;
            best = std::move(d);
        }
        if (best || !seek) break;
    }
    if (!best || best->width <= 0 || best->height <= 0) {
        // An empty text means that the movie ended without giving a usable frame, so a general
        // message stands in.
        set_out_error(error, text.empty() ? "Cannot Decode" : text);
        return nullptr;
    }
    // CFDataCreate copies the pixels, so the image does not depend on `best`, which goes away when
    // this returns.
    const CFDataRef data =
        CFDataCreate(nullptr, best->pixels.data(), static_cast<CFIndex>(best->pixels.size()));
    const CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    const CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const auto w = static_cast<size_t>(best->width), h = static_cast<size_t>(best->height);
    // Alpha skipped first, in little-endian 32-bit order, describes bytes in the order B, G, R and
    // an unused fourth, which is how the decoder delivers them. The rows are packed, so each takes
    // w * 4 bytes.
    CGImageRef image = CGImageCreate(w, h, 8, 32, w * 4, space, kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little,
                                     provider, nullptr, false, kCGRenderingIntentDefault);
    // The references made here are given up whether or not the image was created; an image keeps
    // those it needs. The image itself goes to the caller, who has to release it.
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
    CFRelease(data);
    if (image == nullptr) {
        set_out_error(error, "Cannot Decode");
        return nullptr;
    }
    // Written only on success; it is the frame's own start time, which can differ from the time
    // asked for.
    if (actual != nullptr) *actual = time_of_seconds(best->time);
    return image;
}

}  // namespace

void install_media_buffers();

void install_avfoundation() {
    install_media_buffers();
    // The text in each method's angle brackets is its Objective-C type encoding and has to match
    // the function it names. "{?=qiIq}" is a CMTime: a 64-bit value, a 32-bit scale, unsigned
    // 32-bit flags and a 64-bit epoch.
    define_class<WriterObject>("AVAssetWriter", "NSObject",
                               {
                                   method<"@@:@@^@">("initWithURL:fileType:error:", &writer_init),
                                   method<"c@:@">("canAddInput:", &writer_can_add),
                                   method<"v@:@">("addInput:", &writer_add),
                                   method<"c@:">("startWriting", &writer_start),
                                   method<"v@:{?=qiIq}">("startSessionAtSourceTime:", &writer_start_session),
                                   method<"v@:{?=qiIq}">("endSessionAtSourceTime:", &writer_end_session),
                                   method<"v@:@?">("finishWritingWithCompletionHandler:", &writer_finish),
                                   method<"q@:">("status", &writer_status),
                                   method<"@@:">("error", &writer_error),
                               });
    define_class<WriterInputObject>(
        "AVAssetWriterInput", "NSObject",
        {
            method<"@@:@@">("initWithMediaType:outputSettings:", &input_init),
            method<"v@:c">("setExpectsMediaDataInRealTime:", &input_set_real_time),
            method<"v@:i">("setMediaTimeScale:", &input_set_time_scale),
            method<"c@:">("isReadyForMoreMediaData", &input_ready),
            method<"v@:">("markAsFinished", &input_mark_finished),
            method<"c@:^{opaqueCMSampleBuffer=}">("appendSampleBuffer:", &input_append_sample),
        });
    define_class<AdaptorObject>(
        "AVAssetWriterInputPixelBufferAdaptor", "NSObject",
        {
            method<"@@:@@">("initWithAssetWriterInput:sourcePixelBufferAttributes:", &adaptor_init),
            method<"c@:^{__CVBuffer=}{?=qiIq}">("appendPixelBuffer:withPresentationTime:", &adaptor_append),
        });
    define_class<AssetObject>("AVAsset", "NSObject",
                              {
                                  method<"{?=qiIq}@:">("duration", &asset_duration),
                                  method<"@@:@">("tracksWithMediaType:", &asset_tracks),
                              });
    // Comes after AVAsset because it names that class as its superclass. It adds only the factory
    // method; its instances use the AssetObject storage and the methods defined there.
    define_class(ClassSpec{.name = "AVURLAsset",
                           .superclass = "AVAsset",
                           .class_methods = {method<"@#:@@">("URLAssetWithURL:options:", &asset_with_url)}});
    define_class<TrackObject>("AVAssetTrack", "NSObject",
                              {
                                  method<"{CGSize=dd}@:">("naturalSize", &track_size),
                                  method<"f@:">("nominalFrameRate", &track_rate),
                              });
    define_class<ReaderObject>("AVAssetReader", "NSObject",
                               {
                                   method<"@@:@^@">("initWithAsset:error:", &reader_init),
                                   method<"c@:@">("canAddOutput:", &reader_can_add),
                                   method<"v@:@">("addOutput:", &reader_add),
                                   method<"c@:">("startReading", &reader_start),
                                   method<"v@:">("cancelReading", &reader_cancel),
                                   method<"q@:">("status", &reader_status),
                                   method<"@@:">("error", &reader_error),
                               });
    define_class<OutputObject>("AVAssetReaderTrackOutput", "NSObject",
                               {
                                   method<"@@:@@">("initWithTrack:outputSettings:", &output_init),
                                   method<"v@:c">("setAlwaysCopiesSampleData:", &output_set_copies),
                                   method<"^{opaqueCMSampleBuffer=}@:">("copyNextSampleBuffer", &output_next),
                               });
    // Both tolerance setters share one function.
    define_class<GeneratorObject>(
        "AVAssetImageGenerator", "NSObject",
        {
            method<"v@:c">("setAppliesPreferredTrackTransform:", &generator_set_transform),
            method<"v@:{?=qiIq}">("setRequestedTimeToleranceBefore:", &generator_set_tolerance),
            method<"v@:{?=qiIq}">("setRequestedTimeToleranceAfter:", &generator_set_tolerance),
            method<"^{CGImage=}@:{?=qiIq}^{?=qiIq}^@">("copyCGImageAtTime:actualTime:error:", &generator_copy_image),
        },
        {method<"@#:@">("assetImageGeneratorWithAsset:", &generator_with_asset)});
    define_class<CompositionObject>(
        "AVMutableComposition", "NSObject",
        {
            method<"{?=qiIq}@:">("duration", &composition_duration),
            method<"c@:{?={?=qiIq}{?=qiIq}}@{?=qiIq}^@">("insertTimeRange:ofAsset:atTime:error:", &composition_insert),
        },
        {method<"@#:">("composition", &composition_new)});
    // A session takes its pieces when it is initialised; the output URL and file type have to be
    // set before the export runs, while the time range may be left out to export the whole movie.
    define_class<ExportObject>(
        "AVAssetExportSession", "NSObject",
        {
            method<"@@:@@">("initWithAsset:presetName:", &export_init),
            method<"v@:@">("setOutputURL:", &export_set_url),
            method<"v@:@">("setOutputFileType:", &export_set_type),
            method<"v@:{?={?=qiIq}{?=qiIq}}">("setTimeRange:", &export_set_range),
            method<"v@:@?">("exportAsynchronouslyWithCompletionHandler:", &export_run),
            method<"q@:">("status", &export_status),
            method<"@@:">("error", &export_error),
        });
}

}  // namespace standin::media
