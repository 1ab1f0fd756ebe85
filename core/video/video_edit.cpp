/*
 * Keeps a video's edits as plain data and applies them to one frame at a time. The time functions
 * all build on kept_segments, which subtracts the cuts from the trim range and relies on the
 * sorted, disjoint list that cut_range maintains. render_frame copies the source frame and paints
 * on the copy in full-frame coordinates, cropping at the very end. Blurring and overlays work
 * directly on 32-bit pixels, with each rect first clipped to the frame so that the loops stay
 * inside the pixel buffer. Undo works by storing a copy of the edit before it is changed.
 */
#include "core/video/video_edit.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/base/num.hpp"
#include "core/editor/editor_render.hpp"
#include "core/raster/canvas.hpp"

namespace {

// The smallest blur box side and the smallest crop request.
constexpr int64_t min_blur_side = 4;
constexpr int64_t min_crop_request = 16;
// Cuts never leave less output than this.
constexpr uint32_t min_kept_ms = 500;

// A rect cut to [0, width) × [0, height), in 64-bit so that no corner sum can
// overflow; w or h may come out zero or negative.
struct Clipped {
    int64_t x = 0, y = 0, w = 0, h = 0;
};

// A rect at x -10 with width 30 becomes x 0 with width 20. One wholly outside gives a zero or
// negative side, which callers test for before using it.
Clipped clip_to(const Rect& r, uint32_t width, uint32_t height) {
    const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{r.x} + r.w, width);
    const int64_t y1 = std::min<int64_t>(int64_t{r.y} + r.h, height);
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect to_rect(int64_t x, int64_t y, int64_t w, int64_t h) {
    return {num::clamp_to<int32_t>(x), num::clamp_to<int32_t>(y), num::clamp_to<int32_t>(w),
            num::clamp_to<int32_t>(h)};
}

// Clears the lowest bit, so 1081 becomes 1080.
uint32_t even(uint32_t v) { return v & ~uint32_t{1}; }

// The four 8-bit channels of a pixel, summed as wide integers.
struct ChannelSums {
    std::array<uint64_t, 4> c{};

    void add(uint32_t p) {
        for (int k = 0; k < 4; ++k) c[static_cast<size_t>(k)] += (p >> (8 * k)) & 0xFF;
    }
    void sub(uint32_t p) {
        for (int k = 0; k < 4; ++k) c[static_cast<size_t>(k)] -= (p >> (8 * k)) & 0xFF;
    }
    // Rounds down. The count must be above zero and match the number of pixels summed, which also
    // keeps each result within its 8 bits.
    uint32_t average(uint64_t count) const {
        uint32_t out = 0;
        for (int k = 0; k < 4; ++k) out |= static_cast<uint32_t>(c[static_cast<size_t>(k)] / count) << (8 * k);
        return out;
    }
};

}  // namespace

VideoEdit VideoEdit::create(uint32_t width, uint32_t height, uint32_t duration_ms, bool gif) {
    VideoEdit e;
    e.min_crop = gif ? FrameSize{16, 16} : FrameSize{96, 64};
    e.duration_ms = duration_ms;
    e.trim_start = 0;
    e.trim_end = duration_ms;
    e.width = width;
    e.height = height;
    return e;
}

// Swapping with an empty temporary gives up the capacity too, which clear() would keep. Pixels of
// an overlay are freed only when no other copy of the edit shares them.
void VideoEdit::drop(VideoEdit& e) {
    std::vector<TimeRange>().swap(e.cuts);
    std::vector<Rect>().swap(e.blur_boxes);
    std::vector<ImageOverlay>().swap(e.overlays);
    std::vector<TimedMark>().swap(e.marks);
}

std::vector<TimeRange> VideoEdit::kept_segments(const VideoEdit& e) {
    std::vector<TimeRange> kept;
    if (e.trim_start >= e.trim_end) return kept;
    // p is the end of what has been dealt with so far. A trim of 1000 to 9000 with cuts 500 to
    // 2000 and 4000 to 5000 yields 2000 to 4000 and 5000 to 9000. A cut running past trim_end
    // pushes p beyond it, so no tail is added.
    uint32_t p = e.trim_start;
    for (const TimeRange& c : e.cuts) {
        if (c.end <= p || c.start >= e.trim_end) continue;
        if (c.start > p) kept.push_back({p, c.start});
        p = c.end;
    }
    if (p < e.trim_end) kept.push_back({p, e.trim_end});
    return kept;
}

uint32_t VideoEdit::kept_ms(const VideoEdit& e) {
    uint64_t sum = 0;
    for (const TimeRange& s : kept_segments(e)) sum += s.end - s.start;
    return static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
}

std::optional<uint32_t> VideoEdit::output_time(const VideoEdit& e, uint32_t t) {
    // Adds up the kept lengths before t's segment. With segments 2000 to 4000 and 5000 to 9000,
    // time 5500 maps to 2000 + 500 = 2500, while 4500 falls in the gap and gives none.
    uint64_t before = 0;
    for (const TimeRange& s : kept_segments(e)) {
        if (t < s.start) return std::nullopt;
        if (t < s.end) return static_cast<uint32_t>(std::min<uint64_t>(before + (t - s.start), UINT32_MAX));
        before += s.end - s.start;
    }
    return std::nullopt;
}

// A time inside a segment is returned unchanged; one in a gap moves to the start of the next
// segment. Past the last segment there is none.
std::optional<uint32_t> VideoEdit::next_kept_time(const VideoEdit& e, uint32_t t) {
    for (const TimeRange& s : kept_segments(e))
        if (s.end > t) return std::max(s.start, t);
    return std::nullopt;
}

bool VideoEdit::cut_range(VideoEdit& e, uint32_t a, uint32_t b) {
    const uint32_t lo = std::min(a, b);
    // The two ends may come in either order. A range wholly past the duration ends up with hi at
    // or below lo and is refused.
    const uint32_t hi = std::min(std::max(a, b), e.duration_ms);
    if (hi <= lo) return false;
    std::vector<TimeRange> all = e.cuts;
    all.push_back({lo, hi});
    std::stable_sort(all.begin(), all.end(), [](const TimeRange& x, const TimeRange& y) {
        return x.start != y.start ? x.start < y.start : x.end < y.end;
    });
    std::vector<TimeRange> merged;
    for (const TimeRange& c : all) {
        // The sort lets one pass compare each range with the last merged one. Touching ranges join
        // as well: 1000 to 2000 and 2000 to 3000 become 1000 to 3000.
        if (!merged.empty() && c.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, c.end);
        else
            merged.push_back(c);
    }
    // kept_ms reads the cuts from the edit, so the new list has to be in place before it can be
    // measured; the old one is held back for a refusal.
    std::vector<TimeRange> previous = std::move(e.cuts);
    e.cuts = std::move(merged);
    if (kept_ms(e) < min_kept_ms) {
        e.cuts = std::move(previous);
        return false;
    }
    return true;
}

bool VideoEdit::add_blur_box(VideoEdit& e, const Rect& rect) {
    const Clipped c = clip_to(rect, e.width, e.height);
    if (c.w < min_blur_side || c.h < min_blur_side) return false;
    // Stores the clipped rect, not the requested one.
    e.blur_boxes.push_back(to_rect(c.x, c.y, c.w, c.h));
    return true;
}

void VideoEdit::set_crop(VideoEdit& e, const std::optional<Rect>& rect) {
    if (!rect) {
        e.crop.reset();
        return;
    }
    const Clipped c = clip_to(*rect, e.width, e.height);
    // The test uses the clipped size before any widening, so a large request that barely touches
    // the frame clears the crop as well.
    if (c.w < min_crop_request || c.h < min_crop_request) {
        e.crop.reset();
        return;
    }
    const int64_t W2 = even(e.width), H2 = even(e.height);
    // Size is settled before position, because the position limit depends on it. In a 1920 x 1080
    // movie, a crop from x 1900 that clips to 20 wide is widened to 96 and moved left to 1824. A
    // source smaller than the minimum crop gets its full even size instead.
    const int64_t cw = std::min(std::max<int64_t>(c.w & ~int64_t{1}, e.min_crop.width), W2);
    const int64_t ch = std::min(std::max<int64_t>(c.h & ~int64_t{1}, e.min_crop.height), H2);
    const int64_t cx = std::max<int64_t>(std::min(c.x, W2 - cw), 0);
    const int64_t cy = std::max<int64_t>(std::min(c.y, H2 - ch), 0);
    e.crop = to_rect(cx, cy, cw, ch);
}

Image VideoEdit::render_frame(const VideoEdit& e, const Image& source, uint32_t t) {
    Image frame = source;
    // Blurring comes first so that overlays and marks laid over a blurred area stay sharp. The
    // crop has to come last, since the rects are all in uncropped frame pixels.
    for (const Rect& r : e.blur_boxes) video_edit::blur_region(frame, r);
    for (const ImageOverlay& o : e.overlays) video_edit::blit_overlay(frame, *o.image, o.rect);
    video_edit::render_marks_at(e.marks, frame, t, false, 0);
    const Rect out = e.crop ? *e.crop : to_rect(0, 0, even(e.width), even(e.height));
    return frame.crop(out);
}

namespace video_edit {

void push_undo(const VideoEdit& current, std::vector<VideoEdit>& undo) { undo.push_back(VideoEdit::clone(current)); }

void add_image_overlay(VideoEdit& current, std::vector<VideoEdit>& undo, Image picture) {
    if (picture.width == 0 || picture.height == 0) return;
    // In a 1920 x 1080 frame an 800 x 600 picture becomes 640 x 480 at (640, 300). A very tall
    // picture can get a negative y; it stays centred and is clipped when drawn.
    const uint32_t w = std::max<uint32_t>(current.width / 3, 16);
    const float scaled = static_cast<float>(w) * static_cast<float>(picture.height) / static_cast<float>(picture.width);
    const int32_t h = std::max(num::round_to<int32_t>(scaled), 1);
    const int64_t x = (int64_t{current.width} - w) / 2;
    const int64_t y = (int64_t{current.height} - h) / 2;
    // Has to run before the overlay is added, or undo would bring back the changed edit.
    push_undo(current, undo);
    current.overlays.emplace_back(std::move(picture), to_rect(x, y, w, h));
}

void blit_overlay(Image& frame, const Image& picture, const Rect& rect) {
    if (picture.width == 0 || picture.height == 0 || rect.w <= 0 || rect.h <= 0) return;
    const Clipped c = clip_to(rect, frame.width, frame.height);
    if (c.w <= 0 || c.h <= 0) return;
    const uint64_t pw = picture.width, ph = picture.height;
    for (int64_t y = c.y; y < c.y + c.h; ++y) {
        // Measured from the unclipped rect, so a picture hanging over the frame's edge is cut off
        // rather than squeezed. The offset is below rect.h, which keeps sy below the picture's
        // height.
        const uint64_t sy = static_cast<uint64_t>(y - rect.y) * ph / static_cast<uint64_t>(rect.h);
        const uint32_t* src = picture.pixels.data() + sy * pw;
        uint32_t* dst = frame.pixels.data() + static_cast<size_t>(y) * frame.width;
        for (int64_t x = c.x; x < c.x + c.w; ++x) {
            const uint64_t sx = static_cast<uint64_t>(x - rect.x) * pw / static_cast<uint64_t>(rect.w);
            const uint32_t s = src[sx];
            const uint32_t a = s >> 24;
            if (a == 0) continue;
            const uint32_t d = dst[x];
            // The top byte is alpha. At alpha 128 an opaque frame pixel stays opaque, 128 + 255 *
            // 127 / 255 = 255, and a channel of 200 over 100 becomes 38300 / 255 = 150.
            uint32_t out = (a + ((d >> 24) * (255 - a)) / 255) << 24;
            for (int k = 0; k < 3; ++k) {
                const uint32_t sc = (s >> (8 * k)) & 0xFF, dc = (d >> (8 * k)) & 0xFF;
                out |= ((sc * a + dc * (255 - a)) / 255) << (8 * k);
            }
            dst[x] = out;
        }
    }
}

void blur_region(Image& frame, const Rect& rect) {
    const Clipped c = clip_to(rect, frame.width, frame.height);
    if (c.w < 1 || c.h < 1) return;
    // Blocks are a sixth of the shorter side but at least 16: a 300 x 180 box uses 30, a 60 x 40
    // box uses 16. Those at the right and bottom edges may be smaller.
    const int64_t block = std::max<int64_t>(std::min(c.w, c.h) / 6, 16);
    const size_t stride = frame.width;
    for (int64_t by = c.y; by < c.y + c.h; by += block) {
        const int64_t bh = std::min(block, c.y + c.h - by);
        for (int64_t bx = c.x; bx < c.x + c.w; bx += block) {
            const int64_t bw = std::min(block, c.x + c.w - bx);
            ChannelSums sums;
            for (int64_t y = by; y < by + bh; ++y) {
                const uint32_t* row = frame.pixels.data() + static_cast<size_t>(y) * stride;
                for (int64_t x = bx; x < bx + bw; ++x) sums.add(row[x]);
            }
            // The whole block is summed before it is filled, so the average uses no pixel that
            // this block has already overwritten.
            const uint32_t colour = sums.average(static_cast<uint64_t>(bw * bh));
            for (int64_t y = by; y < by + bh; ++y) {
                uint32_t* row = frame.pixels.data() + static_cast<size_t>(y) * stride;
                std::fill(row + bx, row + bx + bw, colour);
            }
        }
    }
    const Rect clipped = to_rect(c.x, c.y, c.w, c.h);
    // Half a block each way makes the blur window about one block wide, enough to smooth the steps
    // between neighbouring blocks.
    const auto radius = static_cast<uint32_t>(block / 2);
    box_blur_pass(frame, clipped, radius, true);
    box_blur_pass(frame, clipped, radius, false);
}

void box_blur_pass(Image& frame, const Rect& rect, uint32_t radius, bool horizontal) {
    // Callers pass a clipped rect; clipping again keeps a stray one harmless.
    const Clipped c = clip_to(rect, frame.width, frame.height);
    if (c.w < 1 || c.h < 1) return;
    const size_t n = static_cast<size_t>(horizontal ? c.w : c.h);
    const size_t lines = static_cast<size_t>(horizontal ? c.h : c.w);
    // The same loop serves rows and columns: step leads to the next pixel of a line, line_step to
    // the next line.
    const size_t step = horizontal ? 1 : frame.width;
    const size_t line_step = horizontal ? frame.width : 1;
    const size_t r = radius;
    // Results overwrite the line in place, while the moving window still needs the original values
    // behind it.
    std::vector<uint32_t> copy(n);
    for (size_t l = 0; l < lines; ++l) {
        uint32_t* base = frame.pixels.data() + static_cast<size_t>(c.y) * frame.width + static_cast<size_t>(c.x) +
                         l * line_step;
        for (size_t i = 0; i < n; ++i) copy[i] = base[i * step];
        ChannelSums sums;
        // Fills the window for the first pixel, which reaches from 0 to r or to the end of a
        // shorter line.
        const size_t first_end = r < n ? r : n - 1;
        for (size_t i = 0; i <= first_end; ++i) sums.add(copy[i]);
        for (size_t i = 0; i < n; ++i) {
            // Both limits are compared before adding or subtracting, so the unsigned indexes
            // cannot wrap. With n 10 and r 3, pixel 1 averages 0 to 4 and pixel 8 averages 5 to 9.
            const size_t lo = i >= r ? i - r : 0;
            const size_t hi = (n - 1 - i) > r ? i + r : n - 1;
            base[i * step] = sums.average(hi - lo + 1);
            // Moves the window on by one pixel, adding the one that enters and removing the one
            // that leaves. The conditions match those for lo and hi, so the sums hold exactly the
            // pixels that the next average divides by; the cost per pixel does not grow with the
            // radius.
            if (n - 1 - i > r) sums.add(copy[i + r + 1]);
            if (i >= r) sums.sub(copy[i - r]);
        }
    }
}

void render_marks_at(const std::vector<TimedMark>& marks, Image& frame, uint32_t t, bool selected,
                     size_t selected_index) {
    std::vector<Mark> shown;
    std::optional<size_t> selection;
    bool magnifier = false;
    for (size_t i = 0; i < marks.size(); ++i) {
        const TimedMark& m = marks[i];
        if (m.start_ms > t || t >= m.end_ms) continue;
        // Translates the index into the filtered list: if mark 2 is selected and mark 1 is not
        // showing, the selection becomes 1.
        if (selected && i == selected_index) selection = shown.size();
        magnifier = magnifier || m.mark.is<Mark::Magnify>();
        shown.push_back(Mark::clone(m.mark));
    }
    if (shown.empty()) return;
    // Magnifiers show the frame as it was before any mark was painted.
    std::optional<Image> base;
    // The copy has to be taken before painting starts, and is made only when a magnifier is
    // showing because it duplicates the whole frame.
    if (magnifier) base = frame;
    Canvas canvas{.image = frame};
    const Rect area = to_rect(0, 0, frame.width, frame.height);
    editor_render::paint_marks(canvas, base ? &*base : nullptr, shown, 0, shown.size(), {1.0f, 0.0f, 0.0f}, area,
                               selection);
}

}  // namespace video_edit
