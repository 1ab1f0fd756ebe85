#include "mac/standin/media/movie.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/codec/nv12.hpp"

namespace standin::media {
namespace {

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct FormatInput {
    AVFormatContext* ctx = nullptr;
    ~FormatInput() { avformat_close_input(&ctx); }
};

// The largest single buffer the library may take. A movie's tables are sized
// from counts its header declares, so a file of a few bytes could otherwise
// reserve gigabytes before its data turns out missing; the largest buffer a
// real movie needs, one 8K frame of 4-byte pixels, is 133 MB.
constexpr size_t kMaxLibraryBuffer = size_t{256} << 20;

// Keeps FFmpeg's own messages off standard error (failures reach the caller
// as texts) and bounds what one of its buffers may take.
void quiet_library() {
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(kMaxLibraryBuffer);
        return true;
    }();
    (void)once;
}

// A picture encoder whose movie's pictures ended while a recording goes on,
// for the recording's next file: a recorder writes a file a second, and a
// new encoder for each costs its set-up and fresh memory for all its
// pictures, each page of it faulted in. Its next picture is coded as one
// that needs no earlier picture, so each file still plays on its own.
struct SpareEncoder {
    AVCodecContext* codec = nullptr;
    const void* from = nullptr;  // the writer that let it go
    int64_t next_pts = 0;        // its time for the next picture
    // The memory the writer converted its frames into, its pages in: the
    // next file's frames go into it rather than fault in their own.
    AVFrame* frames[2] = {nullptr, nullptr};
};

void free_spare(SpareEncoder& spare) {
    avcodec_free_context(&spare.codec);
    for (AVFrame*& f : spare.frames) av_frame_free(&f);
}

std::mutex spare_lock;
SpareEncoder spare_encoder;

// The spare of that size, when there is one; the caller owns it.
std::optional<SpareEncoder> take_spare_encoder(int width, int height) {
    const std::lock_guard guard(spare_lock);
    if (spare_encoder.codec == nullptr || spare_encoder.codec->width != width || spare_encoder.codec->height != height) {
        return std::nullopt;
    }
    return std::exchange(spare_encoder, SpareEncoder{});
}

void keep_spare_encoder(SpareEncoder spare) {
    SpareEncoder before;
    {
        const std::lock_guard guard(spare_lock);
        before = std::exchange(spare_encoder, spare);
    }
    free_spare(before);
}

// Lets the spare go when `from` left it and nobody took it: the recording
// ended with that file.
void drop_spare_encoder(const void* from) {
    SpareEncoder dropped;
    {
        const std::lock_guard guard(spare_lock);
        if (spare_encoder.codec == nullptr || spare_encoder.from != from) return;
        dropped = std::exchange(spare_encoder, SpareEncoder{});
    }
    free_spare(dropped);
}

}  // namespace

std::optional<Probe> probe(const std::string& path) {
    quiet_library();
    FormatInput in;
    if (avformat_open_input(&in.ctx, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    if (avformat_find_stream_info(in.ctx, nullptr) < 0) return std::nullopt;
    Probe p;
    if (in.ctx->duration != AV_NOPTS_VALUE && in.ctx->duration > 0) {
        p.duration = static_cast<double>(in.ctx->duration) / AV_TIME_BASE;
    }
    const int v = av_find_best_stream(in.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0) {
        const AVStream* s = in.ctx->streams[v];
        p.has_video = true;
        p.width = s->codecpar->width;
        p.height = s->codecpar->height;
        if (s->avg_frame_rate.den != 0 && s->avg_frame_rate.num != 0) p.fps = av_q2d(s->avg_frame_rate);
    }
    p.has_audio = av_find_best_stream(in.ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    if (!p.has_video && !p.has_audio) return std::nullopt;
    return p;
}

namespace {

// The picture stream of an opened movie; -1 when it has none.
int picture_stream(const FormatInput& in) { return av_find_best_stream(in.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0); }

bool open_movie(FormatInput& in, const std::string& path) {
    return avformat_open_input(&in.ctx, path.c_str(), nullptr, nullptr) >= 0 &&
           avformat_find_stream_info(in.ctx, nullptr) >= 0;
}

bool same_coding(const AVCodecParameters& a, const AVCodecParameters& b) {
    return a.codec_id == b.codec_id && a.width == b.width && a.height == b.height && a.format == b.format &&
           a.profile == b.profile && a.level == b.level && a.extradata_size == b.extradata_size &&
           (a.extradata_size == 0 || std::memcmp(a.extradata, b.extradata, static_cast<size_t>(a.extradata_size)) == 0);
}

}  // namespace

bool pictures_join_as_they_are(const std::vector<std::string>& paths) {
    quiet_library();
    FormatInput model;
    if (paths.empty() || !open_movie(model, paths.front())) return false;
    const int v = picture_stream(model);
    if (v < 0) return false;
    for (size_t i = 1; i < paths.size(); ++i) {
        FormatInput other;
        if (!open_movie(other, paths[i])) return false;
        const int w = picture_stream(other);
        if (w < 0 || !same_coding(*model.ctx->streams[v]->codecpar, *other.ctx->streams[w]->codecpar)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- writing

struct MovieWriter::State {
    AVFormatContext* out = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    AVPacket* packet = nullptr;
    int64_t start_us = 0;
    int64_t last_pts = INT64_MIN;
    // Sound waiting for a whole encoder frame, and the movie position of its
    // first frame.
    std::vector<int16_t> pending;
    int64_t pending_start = -1;
    bool header = false;
    bool finished = false;
    // The video packet written last is held until the next one gives its
    // duration, so that the last frame of a movie has one too.
    AVPacket* held = nullptr;
    int64_t last_step = 0;
    std::optional<int64_t> end_us;
    // The picture encoder's own times are this writer's plus the offset,
    // set at the first picture: an encoder taken over from the file before
    // counts on from that file's times. Pictures sent and packets received
    // tell whether it holds any picture back.
    bool taken_over = false;
    int64_t encoder_next = 0;
    int64_t encoder_offset = 0;
    int64_t encoder_step = 0;
    int64_t sent = 0;
    int64_t received = 0;

    // Pictures are coded on a thread of their own, as the platform's
    // encoder works beside the thread that hands it frames: the next frame
    // is converted and copied while this one is coded. Two frames' memory
    // take turns; a frame waits for its turn while the coder is behind.
    std::thread coder;
    std::mutex coding;  // what follows, and the coder's start and end
    std::condition_variable coded;
    AVFrame* frames[2] = {nullptr, nullptr};
    bool busy[2] = {false, false};
    int turn = 0;
    std::deque<int> queued;
    bool stopping = false;
    std::optional<std::string> coder_failure;
    AVPacket* coder_packet = nullptr;
    // The file: the coder's pictures and the caller's sound.
    std::mutex muxing;

    ~State() {
        stop_coder();
        drop_spare_encoder(this);
        if (out != nullptr && header && !finished) av_write_trailer(out);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        av_frame_free(&frames[0]);
        av_frame_free(&frames[1]);
        av_packet_free(&coder_packet);
        av_packet_free(&packet);
        av_packet_free(&held);
        if (out != nullptr) {
            if (out->pb != nullptr) avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }

    void code_pictures() {
        std::unique_lock guard(coding);
        for (;;) {
            coded.wait(guard, [&] { return stopping || !queued.empty(); });
            if (queued.empty()) return;
            const int k = queued.front();
            queued.pop_front();
            guard.unlock();
            std::string error;
            const bool ok = encode(video, video_stream, frames[k], error, coder_packet);
            guard.lock();
            busy[k] = false;
            if (!ok && !coder_failure) coder_failure = std::move(error);
            coded.notify_all();
        }
    }

    // Waits until the coder has coded every frame handed to it; false with
    // its failure when one failed.
    bool drain(std::string& error) {
        std::unique_lock guard(coding);
        coded.wait(guard, [&] { return queued.empty() && !busy[0] && !busy[1]; });
        if (!coder_failure) return true;
        error = *coder_failure;
        return false;
    }

    void stop_coder() {
        {
            const std::lock_guard guard(coding);
            stopping = true;
        }
        coded.notify_all();
        if (coder.joinable()) coder.join();
    }

    // Sends one frame (or the end, for nullptr) and writes every packet that
    // comes out.
    bool encode(AVCodecContext* ctx, AVStream* stream, AVFrame* f, std::string& error, AVPacket* packet) {
        int rc = avcodec_send_frame(ctx, f);
        if (rc < 0) {
            error = "encoder refused the data: " + av_text(rc);
            return false;
        }
        for (;;) {
            rc = avcodec_receive_packet(ctx, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) {
                error = "encoding failed: " + av_text(rc);
                return false;
            }
            if (stream == video_stream) {
                ++received;
                if (packet->pts != AV_NOPTS_VALUE) packet->pts -= encoder_offset;
                if (packet->dts != AV_NOPTS_VALUE) packet->dts -= encoder_offset;
            }
            av_packet_rescale_ts(packet, ctx->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const std::lock_guard file(muxing);
            if (stream == video_stream) {
                if (!write_picture(packet, error)) return false;
                continue;
            }
            rc = av_interleaved_write_frame(out, packet);
            if (rc < 0) {
                error = "writing failed: " + av_text(rc);
                return false;
            }
        }
    }

    // Writes the picture held before this one, which now has its length, and
    // holds this one (its data taken from the packet).
    bool write_picture(AVPacket* picture, std::string& error) {
        if (held == nullptr) {
            held = av_packet_alloc();
            av_packet_move_ref(held, picture);
            return true;
        }
        last_step = std::max<int64_t>(picture->dts - held->dts, 1);
        held->duration = last_step;
        const int rc = av_interleaved_write_frame(out, held);
        av_packet_move_ref(held, picture);
        if (rc < 0) {
            error = "writing failed: " + av_text(rc);
            return false;
        }
        return true;
    }

    // Writes the held video packet, lasting as long as the step before it.
    bool write_held(std::string& error) {
        if (held == nullptr) return true;
        held->duration = last_step > 0 ? last_step : video_stream->time_base.den / 30;
        if (end_us) {
            // The shown length runs from movie time 0 to the end of the packet
            // last in decoding order, whatever the reordering of frames.
            const int64_t end = av_rescale_q(*end_us - start_us, AVRational{1, 1000000}, video_stream->time_base);
            held->duration = std::max<int64_t>(end - held->dts, 1);
        }
        const int rc = av_interleaved_write_frame(out, held);
        av_packet_free(&held);
        if (rc < 0) {
            error = "writing failed: " + av_text(rc);
            return false;
        }
        return true;
    }

    bool encode_audio_frames(bool flush, std::string& error) {
        const int size = audio->frame_size > 0 ? audio->frame_size : 1024;
        while (pending.size() >= static_cast<size_t>(size) * 2 || (flush && !pending.empty())) {
            const size_t have = std::min(pending.size() / 2, static_cast<size_t>(size));
            AVFrame* f = av_frame_alloc();
            f->format = audio->sample_fmt;
            // The encoder takes a shorter last frame, so no silence is added.
            const bool small_last = (audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
            f->nb_samples = small_last ? static_cast<int>(have) : size;
            f->sample_rate = kAudioRate;
            av_channel_layout_copy(&f->ch_layout, &audio->ch_layout);
            if (av_frame_get_buffer(f, 0) < 0) {
                av_frame_free(&f);
                error = "no audio frame";
                return false;
            }
            auto* left = reinterpret_cast<float*>(f->data[0]);
            auto* right = reinterpret_cast<float*>(f->data[1]);
            for (int i = 0; i < f->nb_samples; ++i) {
                const bool inside = static_cast<size_t>(i) < have;
                left[i] = inside ? static_cast<float>(pending[2 * i]) / 32768.0f : 0.0f;
                right[i] = inside ? static_cast<float>(pending[2 * i + 1]) / 32768.0f : 0.0f;
            }
            f->pts = pending_start;
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(have * 2));
            pending_start += size;
            const bool ok = encode(audio, audio_stream, f, error, packet);
            av_frame_free(&f);
            if (!ok) return false;
        }
        return true;
    }
};

MovieWriter::MovieWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
MovieWriter::~MovieWriter() = default;
int MovieWriter::width() const { return state_->video_stream->codecpar->width; }
int MovieWriter::height() const { return state_->video_stream->codecpar->height; }
bool MovieWriter::has_audio() const { return state_->audio != nullptr; }

std::unique_ptr<MovieWriter> MovieWriter::create(const std::string& path, int width, int height, bool with_audio,
                                                 int64_t start_us, std::string& error) {
    quiet_library();
    auto s = std::make_unique<State>();
    s->start_us = start_us;
    if (avformat_alloc_output_context2(&s->out, nullptr, "mp4", path.c_str()) < 0 || s->out == nullptr) {
        error = "no MPEG-4 muxer";
        return nullptr;
    }
    if (auto spare = take_spare_encoder(width, height)) {
        s->video = spare->codec;
        s->taken_over = true;
        s->encoder_next = spare->next_pts;
        s->frames[0] = spare->frames[0];
        s->frames[1] = spare->frames[1];
    } else if (!open_picture_encoder(*s, width, height, error)) {
        return nullptr;
    } else {
        // A recording's first file is made before its clock starts: the
        // frames' pages come in now rather than while its first pictures
        // are due.
        for (AVFrame*& f : s->frames) {
            f = av_frame_alloc();
            f->format = AV_PIX_FMT_NV12;
            f->width = width;
            f->height = height;
            if (av_frame_get_buffer(f, 0) < 0) {
                av_frame_free(&f);
                continue;
            }
            std::memset(f->data[0], 0, static_cast<size_t>(f->linesize[0]) * static_cast<size_t>(height));
            std::memset(f->data[1], 0x80, static_cast<size_t>(f->linesize[1]) * static_cast<size_t>(height / 2));
        }
    }
    s->video_stream = avformat_new_stream(s->out, nullptr);
    s->video_stream->time_base = AVRational{1, kAudioRate};
    avcodec_parameters_from_context(s->video_stream->codecpar, s->video);
    if (!open_sound_and_file(*s, path, with_audio, error)) return nullptr;
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(s)));
}

bool MovieWriter::open_picture_encoder(State& state, int width, int height, std::string& error) {
    State* s = &state;
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (h264 == nullptr) {
        error = "no H.264 encoder";
        return false;
    }
    s->video = avcodec_alloc_context3(h264);
    s->video->width = width;
    s->video->height = height;
    s->video->time_base = AVRational{1, 1000000};
    s->video->framerate = AVRational{30, 1};
    s->video->pix_fmt = AV_PIX_FMT_NV12;
    s->video->color_primaries = AVCOL_PRI_BT709;
    s->video->color_trc = AVCOL_TRC_BT709;
    s->video->colorspace = AVCOL_SPC_BT709;
    s->video->color_range = AVCOL_RANGE_MPEG;
    // A full screen at 30 frames a second on two cores, in little memory:
    // x264's fastest preset, whose frames cost about a third of the next
    // one's for files about half as large again at the same quality, without
    // look-ahead (whose queue alone held hundreds of megabytes of frames at
    // 1440p) or frame threads, each frame cut in two slices encoded side by
    // side.
    s->video->thread_count = 2;
    // No reordered frames: decoding order is showing order, so each frame's
    // length is the gap to the next and a movie's end can be set exactly, even
    // when a recorder left slots of the grid empty.
    s->video->max_b_frames = 0;
    if (s->out->oformat->flags & AVFMT_GLOBALHEADER) s->video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (std::strcmp(h264->name, "libx264") == 0) {
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        // The first picture of the next file, when the encoder goes on to it.
        av_dict_set(&options, "forced-idr", "1", 0);
    }
    const int rc = avcodec_open2(s->video, h264, &options);
    av_dict_free(&options);
    if (rc < 0) {
        error = "video encoder: " + av_text(rc);
        return false;
    }
    return true;
}

// The sound encoder, when wanted, and the file with its header: the part of
// a writer that comes after its picture stream.
bool MovieWriter::open_sound_and_file(State& state, const std::string& path, bool with_audio, std::string& error) {
    State* s = &state;
    int rc = 0;
    if (with_audio) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (aac == nullptr) {
            error = "no AAC encoder";
            return false;
        }
        s->audio = avcodec_alloc_context3(aac);
        s->audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        s->audio->sample_rate = kAudioRate;
        av_channel_layout_default(&s->audio->ch_layout, 2);
        s->audio->bit_rate = 160000;
        s->audio->time_base = AVRational{1, kAudioRate};
        if (s->out->oformat->flags & AVFMT_GLOBALHEADER) s->audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = avcodec_open2(s->audio, aac, nullptr);
        if (rc < 0) {
            error = "audio encoder: " + av_text(rc);
            return false;
        }
        s->audio_stream = avformat_new_stream(s->out, nullptr);
        s->audio_stream->time_base = AVRational{1, kAudioRate};
        avcodec_parameters_from_context(s->audio_stream->codecpar, s->audio);
    }
    rc = avio_open(&s->out->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        error = fmt::format("cannot create {}: {}", path, av_text(rc));
        return false;
    }
    rc = avformat_write_header(s->out, nullptr);
    if (rc < 0) {
        error = "cannot write the movie header: " + av_text(rc);
        return false;
    }
    s->header = true;
    s->packet = av_packet_alloc();
    return true;
}

std::unique_ptr<MovieWriter> MovieWriter::create_copying(const std::string& path, const std::string& model,
                                                         bool with_audio, std::string& error) {
    quiet_library();
    FormatInput in;
    const int v = open_movie(in, model) ? picture_stream(in) : -1;
    if (v < 0) {
        error = fmt::format("{} has no pictures to copy", model);
        return nullptr;
    }
    auto s = std::make_unique<State>();
    if (avformat_alloc_output_context2(&s->out, nullptr, "mp4", path.c_str()) < 0 || s->out == nullptr) {
        error = "no MPEG-4 muxer";
        return nullptr;
    }
    s->video_stream = avformat_new_stream(s->out, nullptr);
    s->video_stream->time_base = AVRational{1, kAudioRate};
    avcodec_parameters_copy(s->video_stream->codecpar, in.ctx->streams[v]->codecpar);
    // The tag is the source container's; the muxer picks its own.
    s->video_stream->codecpar->codec_tag = 0;
    if (!open_sound_and_file(*s, path, with_audio, error)) return nullptr;
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(s)));
}

int64_t MovieWriter::copy_pictures(const std::string& source, double at, double length, bool& unfit,
                                   std::string& error) {
    State& s = *state_;
    unfit = false;
    FormatInput in;
    const int v = open_movie(in, source) ? picture_stream(in) : -1;
    if (v < 0) {
        error = fmt::format("{} has no pictures to copy", source);
        return -1;
    }
    const AVRational from = in.ctx->streams[v]->time_base;
    const AVRational to = s.video_stream->time_base;
    int64_t copied = 0;
    for (;;) {
        int rc = av_read_frame(in.ctx, s.packet);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            error = fmt::format("{}: {}", source, av_text(rc));
            return -1;
        }
        if (s.packet->stream_index != v || s.packet->pts == AV_NOPTS_VALUE) {
            av_packet_unref(s.packet);
            continue;
        }
        // Kept and timed as a decoding join keeps and times the decoded
        // pictures; without reordered pictures a decoding order time is a
        // showing time, and leaving out the pictures after the end breaks
        // no other picture's references.
        const double t = static_cast<double>(s.packet->pts) * av_q2d(from);
        if (t >= length - 1e-9) {
            av_packet_unref(s.packet);
            break;
        }
        const bool key = (s.packet->flags & AV_PKT_FLAG_KEY) != 0;
        const int64_t us = std::llround((at + t) * 1e6);
        const int64_t ts = av_rescale_q(us, AVRational{1, 1000000}, to);
        const int64_t last = s.held != nullptr ? s.held->dts : INT64_MIN;
        if (t < -1e-9 || (copied == 0 && !key) || ts <= last || s.packet->dts != s.packet->pts) {
            av_packet_unref(s.packet);
            unfit = true;
            error = fmt::format("{}: its pictures cannot be copied into the join", source);
            return -1;
        }
        s.packet->pts = ts;
        s.packet->dts = ts;
        s.packet->duration = 0;
        s.packet->pos = -1;
        s.packet->stream_index = s.video_stream->index;
        if (!s.write_picture(s.packet, error)) {
            av_packet_unref(s.packet);
            return -1;
        }
        ++copied;
    }
    return copied;
}

// The memory of the next frame to hand the coder, once the coder is done
// with what it held; none with error when there is none.
AVFrame* MovieWriter::next_frame(int64_t pts_us, std::string& error) {
    State& s = *state_;
    if (s.video == nullptr) {
        error = "the pictures have ended";
        return nullptr;
    }
    if (pts_us - s.start_us <= s.last_pts) {
        error = "frame times must increase";
        return nullptr;
    }
    std::unique_lock guard(s.coding);
    const int k = s.turn;
    s.coded.wait(guard, [&] { return !s.busy[k] || s.coder_failure.has_value(); });
    if (s.coder_failure || s.stopping) {
        error = s.coder_failure.value_or("the pictures have ended");
        return nullptr;
    }
    guard.unlock();
    if (s.frames[k] == nullptr) s.frames[k] = av_frame_alloc();
    AVFrame* f = s.frames[k];
    // Each frame's memory serves frame after frame: the encoder copies what
    // it is sent, and new memory for each frame of a large screen costs the
    // processor a page fault for every few kilobytes.
    const bool ready = f->data[0] != nullptr ? av_frame_make_writable(f) >= 0 : false;
    if (!ready) {
        av_frame_unref(f);
        f->format = AV_PIX_FMT_NV12;
        f->width = s.video->width;
        f->height = s.video->height;
        if (av_frame_get_buffer(f, 0) < 0) {
            error = "no frame memory";
            return nullptr;
        }
    }
    return f;
}

// Hands the frame next_frame gave, filled, to the coder.
void MovieWriter::send_frame(AVFrame* f, int64_t pts_us) {
    State& s = *state_;
    const int64_t pts = pts_us - s.start_us;
    const bool first = s.last_pts == INT64_MIN;
    if (first) s.encoder_offset = s.taken_over ? s.encoder_next - pts : 0;
    f->pts = pts + s.encoder_offset;
    f->pict_type = first && s.taken_over ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (!first) s.encoder_step = pts - s.last_pts;
    s.last_pts = pts;
    {
        const std::lock_guard guard(s.coding);
        const int k = s.turn;
        ++s.sent;
        s.busy[k] = true;
        s.queued.push_back(k);
        s.turn = 1 - k;
        if (!s.coder.joinable()) {
            if (s.coder_packet == nullptr) s.coder_packet = av_packet_alloc();
            s.coder = std::thread([&s] { s.code_pictures(); });
        }
    }
    s.coded.notify_all();
}

bool MovieWriter::write_nv12(const uint8_t* luma, size_t luma_stride, const uint8_t* chroma, size_t chroma_stride,
                             int64_t pts_us, std::string& error) {
    AVFrame* f = next_frame(pts_us, error);
    if (f == nullptr) return false;
    for (int y = 0; y < f->height; ++y) {
        std::memcpy(f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0], luma + y * luma_stride,
                    static_cast<size_t>(f->width));
    }
    for (int y = 0; y < f->height / 2; ++y) {
        std::memcpy(f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1], chroma + y * chroma_stride,
                    static_cast<size_t>(f->width));
    }
    send_frame(f, pts_us);
    return true;
}

bool MovieWriter::write_bgra(const uint32_t* pixels, size_t pitch, int64_t pts_us, std::string& error) {
    AVFrame* f = next_frame(pts_us, error);
    if (f == nullptr) return false;
    const auto width = static_cast<uint32_t>(f->width), height = static_cast<uint32_t>(f->height);
    nv12::convert(pixels, pitch, width, height, width, height, f->data[0], static_cast<size_t>(f->linesize[0]),
                  f->data[1], static_cast<size_t>(f->linesize[1]));
    send_frame(f, pts_us);
    return true;
}

bool MovieWriter::write_audio(const int16_t* samples, size_t frames, int64_t start_frame, std::string& error) {
    State& s = *state_;
    if (s.audio == nullptr) return true;
    const int64_t at = start_frame - s.start_us * kAudioRate / 1000000;
    if (s.pending_start < 0) s.pending_start = std::max<int64_t>(at, 0);
    // A gap in the sound is filled with silence (at most a minute of it);
    // overlapping sound is appended as it comes.
    const int64_t expected = s.pending_start + static_cast<int64_t>(s.pending.size() / 2);
    if (at > expected && at - expected < 60 * kAudioRate) s.pending.resize(s.pending.size() + (at - expected) * 2, 0);
    s.pending.insert(s.pending.end(), samples, samples + frames * 2);
    return s.encode_audio_frames(false, error);
}

void MovieWriter::set_end(int64_t end_us) { state_->end_us = end_us; }

bool MovieWriter::end_pictures(std::string& error) {
    State& s = *state_;
    if (s.video == nullptr) return true;
    if (!s.drain(error)) return false;
    s.stop_coder();
    if (s.sent > 0 && s.sent == s.received) {
        // Every picture is out: the encoder can go on to the next file, a
        // picture's step after this one's last, with the frames' memory.
        const int64_t step = s.encoder_step > 0 ? s.encoder_step : 1'000'000 / 30;
        keep_spare_encoder(SpareEncoder{std::exchange(s.video, nullptr),
                                        &s,
                                        s.last_pts + s.encoder_offset + step,
                                        {std::exchange(s.frames[0], nullptr), std::exchange(s.frames[1], nullptr)}});
        return true;
    }
    av_frame_free(&s.frames[0]);
    av_frame_free(&s.frames[1]);
    if (!s.encode(s.video, s.video_stream, nullptr, error, s.packet)) return false;
    avcodec_free_context(&s.video);
    return true;
}

bool MovieWriter::finish(std::string& error) {
    State& s = *state_;
    if (!s.drain(error)) return false;
    s.stop_coder();
    if (s.audio != nullptr && !s.encode_audio_frames(true, error)) return false;
    if (s.video != nullptr && !s.encode(s.video, s.video_stream, nullptr, error, s.packet)) return false;
    if (s.audio != nullptr && !s.encode(s.audio, s.audio_stream, nullptr, error, s.packet)) return false;
    if (!s.write_held(error)) return false;
    s.finished = true;
    const int rc = av_write_trailer(s.out);
    if (rc < 0) {
        error = "cannot finish the movie: " + av_text(rc);
        return false;
    }
    avio_closep(&s.out->pb);
    drop_spare_encoder(&s);
    return true;
}

// ---------------------------------------------------------------- reading

struct MovieReader::State {
    FormatInput in;
    AVCodecContext* codec = nullptr;
    int stream = -1;
    Track track = Track::Video;
    PixelFormat format = PixelFormat::Bgra;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scale = nullptr;
    SwrContext* resample = nullptr;
    bool draining = false;
    bool done = false;

    ~State() {
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(scale);
        swr_free(&resample);
    }

    double seconds(int64_t ts) const {
        if (ts == AV_NOPTS_VALUE) return 0;
        return static_cast<double>(ts) * av_q2d(in.ctx->streams[stream]->time_base);
    }

    std::optional<Decoded> convert(std::string& error) {
        Decoded d;
        d.time = seconds(frame->best_effort_timestamp);
        if (track == Track::Video) {
            d.width = frame->width;
            d.height = frame->height;
            const AVPixelFormat target = format == PixelFormat::Bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
            scale = sws_getCachedContext(scale, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                         frame->width, frame->height, target, SWS_BILINEAR, nullptr, nullptr,
                                         nullptr);
            if (scale == nullptr) {
                error = "no pixel converter";
                return std::nullopt;
            }
            if (format == PixelFormat::Bgra) {
                const int space = frame->colorspace == AVCOL_SPC_BT470BG || frame->colorspace == AVCOL_SPC_SMPTE170M
                                      ? SWS_CS_ITU601
                                      : SWS_CS_ITU709;
                const int* coefficients = sws_getCoefficients(space);
                sws_setColorspaceDetails(scale, coefficients, frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                         coefficients, 1, 0, 1 << 16, 1 << 16);
            }
            const int size = av_image_get_buffer_size(target, frame->width, frame->height, 1);
            // The converter's vector code may store a little past the end of
            // a row whose width is not a multiple of its vector size; the
            // padding takes that for the last row.
            d.pixels.resize(static_cast<size_t>(size) + 256);
            uint8_t* planes[4] = {};
            int strides[4] = {};
            av_image_fill_arrays(planes, strides, d.pixels.data(), target, frame->width, frame->height, 1);
            sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
            d.pixels.resize(static_cast<size_t>(size));  // the picture alone, as callers size it
            return d;
        }
        if (resample == nullptr) {
            AVChannelLayout stereo;
            av_channel_layout_default(&stereo, 2);
            const int rc = swr_alloc_set_opts2(&resample, &stereo, AV_SAMPLE_FMT_S16, kAudioRate, &codec->ch_layout,
                                               codec->sample_fmt, codec->sample_rate, 0, nullptr);
            if (rc < 0 || swr_init(resample) < 0) {
                error = "no sound converter";
                return std::nullopt;
            }
        }
        const int capacity = swr_get_out_samples(resample, frame->nb_samples);
        d.samples.resize(static_cast<size_t>(std::max(capacity, 0)) * 2);
        auto* out = reinterpret_cast<uint8_t*>(d.samples.data());
        const int got = swr_convert(resample, &out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        d.samples.resize(static_cast<size_t>(std::max(got, 0)) * 2);
        return d;
    }
};

MovieReader::MovieReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
MovieReader::~MovieReader() = default;

std::unique_ptr<MovieReader> MovieReader::open(const std::string& path, Track track, PixelFormat format,
                                               std::string& error) {
    quiet_library();
    auto s = std::make_unique<State>();
    s->track = track;
    s->format = format;
    int rc = avformat_open_input(&s->in.ctx, path.c_str(), nullptr, nullptr);
    if (rc < 0 || avformat_find_stream_info(s->in.ctx, nullptr) < 0) {
        error = fmt::format("{} cannot be opened: {}", path, av_text(rc));
        return nullptr;
    }
    const AVMediaType type = track == Track::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    const AVCodec* decoder = nullptr;
    s->stream = av_find_best_stream(s->in.ctx, type, -1, -1, &decoder, 0);
    if (s->stream < 0 || decoder == nullptr) {
        error = fmt::format("{} has no such track", path);
        return nullptr;
    }
    s->codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(s->codec, s->in.ctx->streams[s->stream]->codecpar);
    s->codec->pkt_timebase = s->in.ctx->streams[s->stream]->time_base;
    s->codec->thread_count = 1;
    rc = avcodec_open2(s->codec, decoder, nullptr);
    if (rc < 0) {
        error = "decoder: " + av_text(rc);
        return nullptr;
    }
    s->frame = av_frame_alloc();
    s->packet = av_packet_alloc();
    return std::unique_ptr<MovieReader>(new MovieReader(std::move(s)));
}

std::optional<Decoded> MovieReader::next(std::string& error) {
    State& s = *state_;
    while (!s.done) {
        int rc = avcodec_receive_frame(s.codec, s.frame);
        if (rc == 0) {
            auto d = s.convert(error);
            av_frame_unref(s.frame);
            if (!d) s.done = true;
            return d;
        }
        if (rc == AVERROR_EOF) {
            s.done = true;
            break;
        }
        if (rc != AVERROR(EAGAIN)) {
            error = "decoding failed: " + av_text(rc);
            s.done = true;
            break;
        }
        if (s.draining) {
            s.done = true;
            break;
        }
        rc = av_read_frame(s.in.ctx, s.packet);
        if (rc < 0) {
            s.draining = true;
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        if (s.packet->stream_index == s.stream) {
            rc = avcodec_send_packet(s.codec, s.packet);
            if (rc < 0 && rc != AVERROR(EAGAIN)) {
                av_packet_unref(s.packet);
                error = "decoding failed: " + av_text(rc);
                s.done = true;
                break;
            }
        }
        av_packet_unref(s.packet);
    }
    return std::nullopt;
}

bool MovieReader::seek(double seconds) {
    State& s = *state_;
    const AVRational base = s.in.ctx->streams[s.stream]->time_base;
    const auto ts = static_cast<int64_t>(seconds / av_q2d(base));
    if (av_seek_frame(s.in.ctx, s.stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(s.codec);
    s.draining = false;
    s.done = false;
    return true;
}

}  // namespace standin::media
