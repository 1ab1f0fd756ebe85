/*
 * Pins down the video edit as a value: its time arithmetic, its limits on boxes and crops, how
 * copies share pictures, and how a frame is painted from it. Times are milliseconds in half-open
 * ranges, and rectangles are pixels of the uncropped source frame. Simple cases are compared with
 * numbers worked out by hand, while blurring is compared with a slow direct version kept here. The
 * render tests at the end join the pieces, checking that blur, pictures, marks and crop are
 * applied in that order.
 */
#include "core/video/video_edit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace video_edit_test {

namespace {

VideoEdit movie(uint32_t duration_ms = 10000, uint32_t w = 1920, uint32_t h = 1080) {
    return VideoEdit::create(w, h, duration_ms, false);
}

Image filled(uint32_t w, uint32_t h, uint32_t c) {
    Image im = Image::create(w, h);
    std::fill(im.pixels.begin(), im.pixels.end(), c);
    return im;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same picture on each
// run and platform. The alpha byte is random as well, which lets the blur tests cover all four
// channels.
Image noise(uint32_t w, uint32_t h, uint32_t seed) {
    Image im = Image::create(w, h);
    std::mt19937 rng(seed);
    for (auto& p : im.pixels) p = rng();
    return im;
}

// Fill and outline share one colour, so any pixel inside the box can be sampled without caring
// where the outline ends.
Mark red_box(Rect r) { return Mark::Box{.fill = 0xFFFF0000, .rect = r, .width = 2, .color = 0xFFFF0000}; }

// ---- time arithmetic -------------------------------------------------------

TEST(VideoEditCut, OrdersEndsMergesAndClampsToTheDuration) {
    VideoEdit e = movie();
    // The ends may come in either order, as when a range is dragged backwards, and are stored
    // smaller first.
    EXPECT_TRUE(VideoEdit::cut_range(e, 2000, 1000));
    EXPECT_EQ(e.cuts, (std::vector<TimeRange>{{1000, 2000}}));
    EXPECT_TRUE(VideoEdit::cut_range(e, 2000, 3000));  // touching: merged
    EXPECT_EQ(e.cuts, (std::vector<TimeRange>{{1000, 3000}}));
    EXPECT_TRUE(VideoEdit::cut_range(e, 500, 700));
    EXPECT_TRUE(VideoEdit::cut_range(e, 9500, 20000));  // runs past the end
    // The list stays sorted and free of overlaps whatever the order of the calls, and the last end
    // is clamped from 20000 to the duration.
    EXPECT_EQ(e.cuts, (std::vector<TimeRange>{{500, 700}, {1000, 3000}, {9500, 10000}}));
    // 600-1500 overlaps both 500-700 and 1000-3000, so all three become the single range 500-3000.
    EXPECT_TRUE(VideoEdit::cut_range(e, 600, 1500));  // bridges two cuts
    EXPECT_EQ(e.cuts, (std::vector<TimeRange>{{500, 3000}, {9500, 10000}}));
}

TEST(VideoEditCut, RefusedCutsChangeNothing) {
    struct Case {
        uint32_t duration, a, b;
    };
    // The first three ranges are empty, either as given or once clamped to the duration. In the
    // clip of 1200 ms, removing 0-800 would leave only 400 ms, below the 500 that must remain.
    for (const Case c : {Case{10000, 4000, 4000}, Case{10000, 10000, 12000}, Case{10000, 15000, 11000},
                         Case{1200, 0, 800}, Case{1200, 800, 0}}) {
        VideoEdit e = movie(c.duration);
        // An existing cut makes the comparison stricter: a refused call must not have merged or
        // reordered anything before giving up.
        ASSERT_TRUE(VideoEdit::cut_range(e, 100, 200));
        const VideoEdit before = VideoEdit::clone(e);
        EXPECT_FALSE(VideoEdit::cut_range(e, c.a, c.b)) << c.a << ".." << c.b;
        EXPECT_TRUE(VideoEdit::eq(e, before));
    }
    VideoEdit e = movie(1200);
    EXPECT_TRUE(VideoEdit::cut_range(e, 0, 700));  // exactly 500 ms remain
    EXPECT_EQ(VideoEdit::kept_ms(e), 500u);
    // Just one more millisecond would leave 499, so even the smallest cut is now refused.
    EXPECT_FALSE(VideoEdit::cut_range(e, 1199, 1200));
}

TEST(VideoEditTime, KeptSegmentsOutputAndNextKeptTimes) {
    VideoEdit e = movie();
    e.trim_start = 1000;
    e.trim_end = 9000;
    ASSERT_TRUE(VideoEdit::cut_range(e, 3000, 4000));
    // The kept parts are 2000 and 5000 ms long, 7000 together. Output time is counted across them
    // without the gap.
    EXPECT_EQ(VideoEdit::kept_segments(e), (std::vector<TimeRange>{{1000, 3000}, {4000, 9000}}));
    EXPECT_EQ(VideoEdit::kept_ms(e), 7000u);
    // A range's start belongs to it and its end does not: 2999 maps to 1999, while 3000 is already
    // cut. Source time 4000 continues directly at 2000, and the trim end 9000 has no output time.
    const std::vector<std::pair<uint32_t, std::optional<uint32_t>>> output = {
        {500, std::nullopt}, {1000, 0},    {2999, 1999},        {3000, std::nullopt},
        {3500, std::nullopt}, {4000, 2000}, {8999, 6999}, {9000, std::nullopt}};
    for (const auto& [t, want] : output) EXPECT_EQ(VideoEdit::output_time(e, t), want) << t;
    // A time that is kept returns itself, and one before the trim or inside a cut moves forward to
    // the next kept part. From the trim end on there is nothing left to move to.
    const std::vector<std::pair<uint32_t, std::optional<uint32_t>>> next = {
        {0, 1000}, {500, 1000}, {2000, 2000}, {3000, 4000}, {3500, 4000}, {8999, 8999}, {9000, std::nullopt}};
    for (const auto& [t, want] : next) EXPECT_EQ(VideoEdit::next_kept_time(e, t), want) << t;
}

TEST(VideoEditTime, TrimBoundsTheKeptSegments) {
    VideoEdit e = movie();
    ASSERT_TRUE(VideoEdit::cut_range(e, 8000, 9500));
    ASSERT_TRUE(VideoEdit::cut_range(e, 200, 600));
    // Both trim ends fall inside a cut, so the kept part starts where the early cut ends and stops
    // where the late one begins.
    e.trim_start = 400;
    e.trim_end = 8500;
    EXPECT_EQ(VideoEdit::kept_segments(e), (std::vector<TimeRange>{{600, 8000}}));
    e.trim_end = 7000;  // the late cut lies wholly after the trim
    EXPECT_EQ(VideoEdit::kept_segments(e), (std::vector<TimeRange>{{600, 7000}}));
    // Start equal to end is an empty range: there are no segments, and both time lookups have no
    // answer.
    e.trim_start = 7000;
    EXPECT_TRUE(VideoEdit::kept_segments(e).empty());
    EXPECT_EQ(VideoEdit::kept_ms(e), 0u);
    EXPECT_EQ(VideoEdit::output_time(e, 7000), std::nullopt);
    EXPECT_EQ(VideoEdit::next_kept_time(e, 0), std::nullopt);
}

// ---- blur boxes and crop ---------------------------------------------------

TEST(VideoEditBlurBox, ClipsToTheFrameAndRefusesSlivers) {
    struct Case {
        Rect in;
        std::optional<Rect> stored;
    };
    // A box is clipped first and judged afterwards: 13 pixels starting at -10 leave 3 and are
    // refused, while 20 leave 10 and are stored. In the rows near the integer limits x + w does
    // not fit in 32 bits, so the sum needs a wider type. A negative width counts as nothing.
    const Case cases[] = {
        {{-10, -10, 13, 100}, std::nullopt},
        {{-10, 0, 20, 20}, Rect{0, 0, 10, 20}},
        {{1910, 1070, 50, 50}, Rect{1910, 1070, 10, 10}},
        {{1917, 0, 50, 50}, std::nullopt},
        {{5000, 5000, 10, 10}, std::nullopt},
        {{INT32_MAX - 2, 0, INT32_MAX, 10}, std::nullopt},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, std::nullopt},
        {{100, 100, -20, 50}, std::nullopt},
    };
    for (const Case& c : cases) {
        VideoEdit e = movie();
        EXPECT_EQ(VideoEdit::add_blur_box(e, c.in), c.stored.has_value()) << to_debug_text(c.in);
        if (c.stored) EXPECT_EQ(e.blur_boxes, std::vector<Rect>{*c.stored});
        else EXPECT_TRUE(e.blur_boxes.empty());
    }
}

TEST(VideoEditCrop, EvenSidesAtLeastTheMinimumAndInsideTheFrame) {
    struct Case {
        uint32_t w, h;
        bool gif;
        Rect in;
        std::optional<Rect> crop;
    };
    // Clipping comes first, then the minimum of 96 x 64, then a move back into the frame: {1900,
    // 0, 100, 100} is clipped to 20 wide, widened to 96 and shifted to x = 1920 - 96 = 1824. A
    // clipped side of 10 or 15 is too small to be widened and gives no crop. The minimum never
    // exceeds the frame, so a 50 x 40 video keeps its full size.
    const Case cases[] = {
        {1920, 1080, false, {10, 10, 50, 50}, Rect{10, 10, 96, 64}},
        {1920, 1080, false, {0, 0, 101, 77}, Rect{0, 0, 100, 76}},
        {1920, 1080, false, {1900, 0, 100, 100}, Rect{1824, 0, 96, 100}},
        {1920, 1080, false, {10, 10, 15, 100}, std::nullopt},
        {1920, 1080, false, {-100, -100, 110, 500}, std::nullopt},  // 10 px wide once clipped
        {1920, 1080, false, {0, 1050, 200, 200}, Rect{0, 1016, 200, 64}},
        {41, 41, true, {0, 0, 41, 41}, Rect{0, 0, 40, 40}},
        {41, 41, true, {-5, -5, 100, 100}, Rect{0, 0, 40, 40}},
        {50, 40, false, {0, 0, 50, 40}, Rect{0, 0, 50, 40}},  // smaller than the minimum crop
        {1920, 1080, false, {INT32_MAX - 5, 0, INT32_MAX, 100}, std::nullopt},
    };
    for (const Case& c : cases) {
        VideoEdit e = VideoEdit::create(c.w, c.h, 1000, c.gif);
        // Sets a valid crop beforehand, so a refused rectangle is seen to clear the old crop and
        // not merely to leave it in place.
        VideoEdit::set_crop(e, Rect{1, 1, 200, 200});
        VideoEdit::set_crop(e, c.in);
        EXPECT_EQ(e.crop, c.crop) << to_debug_text(c.in);
    }
    VideoEdit e = movie();
    VideoEdit::set_crop(e, Rect{0, 0, 500, 500});
    VideoEdit::set_crop(e, std::nullopt);
    EXPECT_EQ(e.crop, std::nullopt);
}

// ---- copies and comparison -------------------------------------------------

TEST(VideoEditValue, CloneCopiesTheListsSharesThePicturesAndEqSeesEveryField) {
    // Puts one entry in each list and sets a crop, so that every change below has something to act
    // on.
    VideoEdit base = movie();
    ASSERT_TRUE(VideoEdit::cut_range(base, 1000, 2000));
    ASSERT_TRUE(VideoEdit::add_blur_box(base, {10, 10, 40, 40}));
    base.overlays.push_back({filled(2, 2, 0xFF00FF00), {0, 0, 20, 20}});
    base.marks.push_back({red_box({5, 5, 10, 10}), 0, 1000});
    VideoEdit::set_crop(base, Rect{0, 0, 200, 200});

    VideoEdit copy = VideoEdit::clone(base);
    EXPECT_TRUE(VideoEdit::eq(copy, base));
    // Compares the pointers, not the pixels: the clone refers to the same picture while its
    // rectangle and cuts are its own.
    EXPECT_EQ(copy.overlays[0].image, base.overlays[0].image);  // one picture for both
    copy.overlays[0].rect.w = 30;
    copy.cuts[0].end = 2500;
    EXPECT_EQ(base.overlays[0].rect.w, 20);
    EXPECT_EQ(base.cuts[0].end, 2000u);
    copy = VideoEdit::clone(base);

    using Change = void (*)(VideoEdit&);
    // Each function alters one thing in a fresh clone, and equality must notice it. A new field in
    // the edit needs an entry here, otherwise a comparison that overlooks it would go unnoticed.
    const Change changes[] = {
        [](VideoEdit& e) { e.cuts[0].end = 2001; },
        [](VideoEdit& e) { e.blur_boxes[0].h = 41; },
        [](VideoEdit& e) {
            // Three of the four pixels still match, so comparing sizes or the first pixel would
            // not be enough. The 1 x 4 picture in the next entry has the same number of equal
            // pixels in another shape, which means the dimensions must count too.
            Image one_pixel_off = filled(2, 2, 0xFF00FF00);
            one_pixel_off.pixels[3] = 0xFF000000;
            e.overlays[0] = ImageOverlay(std::move(one_pixel_off), e.overlays[0].rect);
        },
        [](VideoEdit& e) { e.overlays[0] = ImageOverlay(filled(1, 4, 0xFF00FF00), e.overlays[0].rect); },
        [](VideoEdit& e) { e.overlays[0].rect.x = 1; },
        [](VideoEdit& e) { e.marks[0].end_ms = 999; },
        [](VideoEdit& e) { e.marks[0].start_ms = 1; },
        [](VideoEdit& e) { Mark::translate(e.marks[0].mark, 1, 0); },
        [](VideoEdit& e) { e.min_crop = {16, 16}; },
        [](VideoEdit& e) { e.crop.reset(); },
        [](VideoEdit& e) { e.crop->w = 198; },
        [](VideoEdit& e) { e.duration_ms = 9999; },
        [](VideoEdit& e) { e.trim_start = 1; },
        [](VideoEdit& e) { e.trim_end = 1; },
        [](VideoEdit& e) { e.width = 1; },
        [](VideoEdit& e) { e.height = 1; },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        VideoEdit changed = VideoEdit::clone(base);
        changes[i](changed);
        EXPECT_FALSE(VideoEdit::eq(changed, base)) << "change " << i;
    }
    // Equal pixels in two pictures of their own are equal overlays.
    VideoEdit same_pixels = VideoEdit::clone(base);
    // Equality falls back to the pixels when the pointers differ, so the same picture loaded twice
    // is no change.
    same_pixels.overlays[0] = ImageOverlay(filled(2, 2, 0xFF00FF00), base.overlays[0].rect);
    EXPECT_TRUE(VideoEdit::eq(same_pixels, base));
    VideoEdit::drop(copy);
    EXPECT_TRUE(copy.cuts.empty() && copy.blur_boxes.empty() && copy.overlays.empty() && copy.marks.empty());
}

TEST(VideoEditValue, UndoStepsHoldALargePictureOnce) {
    // A 4K picture laid over the video, then a hundred gestures each with
    // its undo step: the steps and the current edit share the one picture.
    VideoEdit e = movie(10000, 3840, 2160);
    std::vector<VideoEdit> undo;
    // Adding the picture pushes an undo step of its own before the overlay exists, which is why
    // the first step holds no picture.
    video_edit::add_image_overlay(e, undo, filled(3840, 2160, 0x80FF0000));
    const Image* picture = e.overlays[0].image.get();
    for (int32_t i = 0; i < 100; ++i) {
        video_edit::push_undo(e, undo);
        // Only the rectangle is changed. The steps hold the same picture object, so writing to its
        // pixels here would alter the past ones as well.
        e.overlays[0].rect.x += 1;
    }
    ASSERT_EQ(undo.size(), 101u);
    for (size_t i = 1; i < undo.size(); ++i) ASSERT_EQ(undo[i].overlays[0].image.get(), picture) << i;
    // One reference belongs to the current edit and one to each of the 100 gesture steps; the very
    // first step has no overlay. At 4 bytes per pixel the picture takes about 33 MB, so a copy per
    // step would need over 3 GB.
    EXPECT_EQ(e.overlays[0].image.use_count(), 101);
    EXPECT_NE(undo[1].overlays[0].rect, e.overlays[0].rect);
}

TEST(VideoEditOverlay, PlacedInTheMiddleAfterAnUndoStep) {
    struct Case {
        uint32_t fw, fh, pw, ph;
        Rect rect;
    };
    // The width is a third of the frame but at least 16, and the height follows the picture's
    // proportions, at least 1. For 300 x 100 on 1920 x 1080: 1920 / 3 = 640, 640 * 100 / 300 =
    // 213, x = (1920 - 640) / 2 = 640 and y = (1080 - 213) / 2 = 433. For 10000 x 1 the height of
    // 0 is raised to 1.
    const Case cases[] = {
        {1920, 1080, 300, 100, {640, 433, 640, 213}},
        {30, 30, 300, 100, {7, 12, 16, 5}},
        {30, 10, 1, 100, {7, -795, 16, 1600}},  // taller than the frame: negative y
        {1920, 1080, 10000, 1, {640, 539, 640, 1}},
    };
    for (const Case& c : cases) {
        VideoEdit e = movie(10000, c.fw, c.fh);
        std::vector<VideoEdit> undo;
        video_edit::add_image_overlay(e, undo, filled(c.pw, c.ph, 0xFF112233));
        ASSERT_EQ(e.overlays.size(), 1u);
        EXPECT_EQ(e.overlays[0].rect, c.rect) << c.pw << "x" << c.ph << " on " << c.fw;
        EXPECT_EQ(e.overlays[0].image->width, c.pw);
        ASSERT_EQ(undo.size(), 1u);
        EXPECT_TRUE(undo[0].overlays.empty());
    }
    VideoEdit e = movie();
    std::vector<VideoEdit> undo;
    // A picture without pixels adds neither an overlay nor an undo step, so undo never has a step
    // that changes nothing.
    video_edit::add_image_overlay(e, undo, Image::create(0, 5));
    EXPECT_TRUE(e.overlays.empty());
    EXPECT_TRUE(undo.empty());
}

// ---- drawing -----------------------------------------------------------------

TEST(VideoEditBlit, BlendsStraightAlphaWithIntegerRounding) {
    struct Case {
        uint32_t src, dst, want;
    };
    // The source colour is weighted by its alpha and the result is not divided by the resulting
    // alpha: half-transparent red over an empty pixel gives 0x80 in red as well as in alpha.
    const Case cases[] = {
        {0x00FFFFFF, 0xFF123456, 0xFF123456},  // transparent: frame stays
        {0x80FF0000, 0xFF000000, 0xFF800000},  // 255 × 128 / 255 = 128
        {0xFF0A0B0C, 0x40FFFFFF, 0xFF0A0B0C},  // opaque replaces exactly
        {0x80FF0000, 0x00000000, 0x80800000},
        {0x01FFFFFF, 0x80000000, 0x80010101},  // alpha 1 + 128 × 254 / 255 = 1 + 127
    };
    for (const Case& c : cases) {
        Image frame = filled(3, 3, c.dst);
        video_edit::blit_overlay(frame, filled(1, 1, c.src), {1, 1, 1, 1});
        EXPECT_EQ(frame.get(1, 1), c.want) << std::hex << c.src << " over " << c.dst;
        // The pixel beside the 1 x 1 target must stay as it was.
        EXPECT_EQ(frame.get(0, 0), c.dst);
    }
}

TEST(VideoEditBlit, ScalesByNearestNeighbourAndClipsToTheFrame) {
    Image picture = Image::create(2, 2);
    picture.pixels = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
    Image frame = Image::create(6, 6);
    video_edit::blit_overlay(frame, picture, {-2, -2, 8, 8});  // 4 px per source pixel
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            // The picture starts two pixels outside the frame, so sampling must count from its
            // true corner and not from the visible edge: columns 0 and 1 show source column 0,
            // columns 2 to 5 show source column 1.
            const uint32_t sx = (x + 2) / 4, sy = (y + 2) / 4;
            EXPECT_EQ(frame.get(x, y), 0xFF000001u + sy * 2 + sx) << x << "," << y;
        }
    // Starting exactly at the right edge, ending exactly at the top edge, no width and a negative
    // height: none of these may touch a pixel.
    for (const Rect r : {Rect{6, 0, 4, 4}, Rect{0, -4, 4, 4}, Rect{0, 0, 0, 4}, Rect{0, 0, 4, -1}}) {
        Image f = Image::create(6, 6);
        video_edit::blit_overlay(f, picture, r);
        EXPECT_EQ(f, Image::create(6, 6)) << to_debug_text(r);
    }
}

// The straightforward box pass: each output the mean of its window, cut at the
// ends of the line.
void naive_pass(Image& frame, Rect r, uint32_t radius, bool horizontal) {
    // Reads come from a copy, because a window also covers pixels that were already replaced.
    const Image src = frame;
    for (int32_t y = r.y; y < r.y + r.h; ++y)
        for (int32_t x = r.x; x < r.x + r.w; ++x) {
            // i is the position along the line being averaged and n the line's length, both
            // relative to the rectangle. The window therefore never takes in pixels outside it.
            const int32_t i = horizontal ? x - r.x : y - r.y, n = horizontal ? r.w : r.h;
            // The radius can be as large as 0xFFFFFFFF, so both ends are worked out in 64 bits and
            // clamped before they are narrowed.
            const auto lo = static_cast<int32_t>(std::max<int64_t>(0, int64_t{i} - radius));
            const auto hi = static_cast<int32_t>(std::min<int64_t>(n - 1, int64_t{i} + radius));
            uint64_t sum[4] = {};
            for (int32_t j = lo; j <= hi; ++j) {
                const uint32_t p = horizontal ? src.get(static_cast<uint32_t>(r.x + j), static_cast<uint32_t>(y))
                                              : src.get(static_cast<uint32_t>(x), static_cast<uint32_t>(r.y + j));
                for (int k = 0; k < 4; ++k) sum[k] += (p >> (8 * k)) & 0xFF;
            }
            uint32_t out = 0;
            // Divides by the pixels really in the window, which is shorter near the ends, and
            // rounds down. The fast version must truncate in the same way to match exactly.
            for (int k = 0; k < 4; ++k) out |= static_cast<uint32_t>(sum[k] / static_cast<uint64_t>(hi - lo + 1)) << (8 * k);
            frame.set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), out);
        }
}

TEST(VideoEditBlur, BoxPassMatchesTheDirectMean) {
    // Radius 0 must leave the pixels alone, while 40 already exceeds both sides of the 37 x 23
    // rectangle, so each window spans the whole line. The largest value would overflow 32-bit sums
    // such as position plus radius.
    for (const uint32_t radius : {0u, 1u, 3u, 8u, 40u, 0xFFFFFFFFu})
        for (const bool horizontal : {true, false}) {
            const Rect r{3, 2, 37, 23};
            Image fast = noise(45, 30, radius), slow = fast;
            video_edit::box_blur_pass(fast, r, radius, horizontal);
            naive_pass(slow, r, radius, horizontal);
            EXPECT_EQ(fast, slow) << radius << (horizontal ? " rows" : " columns");
        }
}

TEST(VideoEditBlur, BlocksThenTwoPassesInsideTheClippedRect) {
    // 10 × 10: one block, one flat colour, the passes keep it.
    Image frame = noise(20, 20, 7);
    const Image before = frame;
    video_edit::blur_region(frame, {5, 5, 10, 10});
    const uint32_t flat = frame.get(5, 5);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            // The flat colour is expected only inside the box, and every pixel around it must
            // match the copy taken before the blur.
            const bool inside = x >= 5 && x < 15 && y >= 5 && y < 15;
            EXPECT_EQ(frame.get(x, y), inside ? flat : before.get(x, y)) << x << "," << y;
        }
    uint64_t alpha = 0;
    for (uint32_t y = 5; y < 15; ++y)
        for (uint32_t x = 5; x < 15; ++x) alpha += before.get(x, y) >> 24;
    // Averaging works on alpha like on the colours: the sum over the 100 pixels, divided with
    // truncation.
    EXPECT_EQ(flat >> 24, alpha / 100);

    // A large box partly off the frame: block averages of the clipped rect
    // from its top-left corner, then the passes with radius block / 2.
    Image big = noise(150, 130, 9);
    Image want = big;
    // {-30, 10, 170, 500} is cut to x 0-140 and y 10-130. The block size comes from the shorter
    // clipped side, so clipping has to happen before it is computed.
    const Rect clipped{0, 10, 140, 120};  // block = max(120 / 6, 16) = 20
    for (int32_t by = clipped.y; by < 130; by += 20)
        for (int32_t bx = 0; bx < 140; bx += 20) {
            // Limits a block at the right and bottom edges. With 140 x 120 and blocks of 20 the
            // division is exact, so the limit matters only if these sizes change.
            const int32_t bw = std::min(20, 140 - bx), bh = std::min(20, 130 - by);
            uint64_t sum[4] = {};
            for (int32_t y = by; y < by + bh; ++y)
                for (int32_t x = bx; x < bx + bw; ++x)
                    for (int k = 0; k < 4; ++k)
                        sum[k] += (want.get(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) >> (8 * k)) & 0xFF;
            uint32_t c = 0;
            for (int k = 0; k < 4; ++k) c |= static_cast<uint32_t>(sum[k] / static_cast<uint64_t>(bw * bh)) << (8 * k);
            for (int32_t y = by; y < by + bh; ++y)
                for (int32_t x = bx; x < bx + bw; ++x) want.set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), c);
        }
    // Rows first, then columns. Each pass rounds down, so swapping them could change single values
    // and break the exact comparison.
    naive_pass(want, clipped, 10, true);
    naive_pass(want, clipped, 10, false);
    video_edit::blur_region(big, {-30, 10, 170, 500});
    EXPECT_EQ(big, want);

    Image untouched = noise(8, 8, 3);
    const Image copy = untouched;
    // A box that starts at the right edge and one without width leave nothing after clipping, and
    // the picture stays as it was.
    video_edit::blur_region(untouched, {8, 0, 5, 5});
    video_edit::blur_region(untouched, {0, 0, 0, 5});
    EXPECT_EQ(untouched, copy);
}

TEST(VideoEditMarks, ShowForTheirTimeRangeOnly) {
    std::vector<TimedMark> marks = {{red_box({2, 2, 6, 6}), 1000, 2000}};
    // The start is included and the end is not, as with cuts: the mark shows at 1000 and 1999 but
    // no longer at 2000.
    for (const auto& [t, shown] : std::vector<std::pair<uint32_t, bool>>{
             {999, false}, {1000, true}, {1999, true}, {2000, false}, {0xFFFFFFFF, false}}) {
        Image frame = filled(10, 10, 0xFF000000);
        video_edit::render_marks_at(marks, frame, t, false, 0);
        EXPECT_EQ(frame.get(5, 5), shown ? 0xFFFF0000u : 0xFF000000u) << t;
    }
}

TEST(VideoEditMarks, SelectionFollowsTheShownMarkOnly) {
    // An empty Text mark shows a dashed box only when it is selected.
    const Mark text = Mark::Text{.text = "", .background = std::nullopt, .x = 4, .y = 4, .tail = std::nullopt, .size = 10, .color = 0xFFFFFFFF};
    // At 50 ms only the text, index 1, is within its time. The index counts the whole list and not
    // just the marks shown, so 0 means the red box, which is hidden.
    const std::vector<TimedMark> marks = {{red_box({40, 40, 4, 4}), 5000, 6000}, {text, 0, 100}};
    const auto render = [&](bool selected, size_t index) {
        Image frame = filled(64, 64, 0xFF000000);
        video_edit::render_marks_at(marks, frame, 50, selected, index);
        return frame;
    };
    const Image plain = render(false, 0);
    EXPECT_EQ(plain, filled(64, 64, 0xFF000000));
    EXPECT_NE(render(true, 1), plain);
    EXPECT_EQ(render(true, 0), plain);  // the selected mark does not show
    // An index beyond the list is ignored, so a selection left over after marks were removed draws
    // nothing.
    EXPECT_EQ(render(true, 7), plain);
    EXPECT_EQ(render(false, 1), plain);
}

TEST(VideoEditRender, BlursThenOverlaysThenMarksThenCrops) {
    VideoEdit e = VideoEdit::create(41, 31, 5000, true);
    const Image source = noise(41, 31, 5);
    // Without a crop the odd last column and row are dropped, and the picture is otherwise
    // unchanged.
    EXPECT_EQ(VideoEdit::render_frame(e, source, 0), source.crop({0, 0, 40, 30}));

    ASSERT_TRUE(VideoEdit::add_blur_box(e, {0, 0, 20, 20}));
    // The single green pixel is stretched over x and y from 2 to 5, inside the blurred area. The
    // red box starts at 4, so (3, 3) shows only the picture and (5, 5) lies under both.
    e.overlays.push_back({filled(1, 1, 0xFF00FF00), {2, 2, 4, 4}});
    e.marks.push_back({red_box({4, 4, 8, 8}), 100, 200});
    Image blurred = source;
    video_edit::blur_region(blurred, {0, 0, 20, 20});

    const Image early = VideoEdit::render_frame(e, source, 0);
    EXPECT_EQ(early.width, 40u);
    EXPECT_EQ(early.get(3, 3), 0xFF00FF00u);  // the picture is not blurred
    // Inside the blur box but clear of the picture, so it matches a blur done alone; the next
    // point lies outside all edits.
    EXPECT_EQ(early.get(15, 15), blurred.get(15, 15));
    EXPECT_EQ(early.get(30, 25), source.get(30, 25));
    const Image shown = VideoEdit::render_frame(e, source, 150);
    EXPECT_EQ(shown.get(5, 5), 0xFFFF0000u);  // the mark lies over the picture

    VideoEdit::set_crop(e, Rect{4, 2, 20, 20});
    // Makes sure the crop was stored unchanged, since a minimum size or rounding would otherwise
    // move the comparison below.
    ASSERT_EQ(e.crop, (Rect{4, 2, 20, 20}));
    const Image cropped = VideoEdit::render_frame(e, source, 150);
    // Cropping is the last step: the positions of blur, picture and mark still refer to the full
    // frame, and the result is simply a cut-out of the uncropped one.
    EXPECT_EQ(cropped, shown.crop({4, 2, 20, 20}));
}

TEST(VideoEditRender, OddSourcesGiveEvenFrames) {
    const VideoEdit e = VideoEdit::create(1921, 1081, 1000, false);
    const Image out = VideoEdit::render_frame(e, Image::create(1921, 1081), 0);
    EXPECT_EQ(out.width, 1920u);
    EXPECT_EQ(out.height, 1080u);
}

}  // namespace

}  // namespace video_edit_test
