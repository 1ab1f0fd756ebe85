// Painting of the video editor: the preview with its edits, the crop shade,
// the time bar's ranges, the placeholder, the preview cache and the veils.
#include "core/ui/video_draw.hpp"

#include <gtest/gtest.h>

#include "core/ui/video_bar.hpp"
#include "core/widgets/palette.hpp"

namespace {

constexpr uint32_t kW = 1200, kH = 840;
const Palette& palette() { return Palette::kLight; }

// A plain grey picture makes any shade, mark or background drawn over it show up in a single
// pixel. The tests rely on these sizes: the picture is checked at one screen pixel per source
// pixel, and the time bar at 10 ms per pixel.
VideoSession session() {
    VideoSession s;
    s.path = "/lib/1.mp4";
    s.edit = VideoEdit::create(1168, 546, 11040, false);
    Image picture = Image::create(1168, 546);
    std::fill(picture.pixels.begin(), picture.pixels.end(), 0xFF808080u);
    s.set_frame(std::move(picture));
    return s;
}

// The session is taken by reference because drawing stores its preview there, which the cache
// checks look at afterwards. The frame and the library are new on each call.
Image draw(VideoSession& s, video_clips::JoinPick* picker = nullptr) {
    Image frame = Image::create(kW, kH);
    Library library;
    ui::video_draw::draw_video_editor(frame, s, picker, library, 1.0f, palette());
    return frame;
}

uint32_t at(const Image& f, int32_t x, int32_t y) { return f.pixels[size_t(y) * f.width + size_t(x)]; }

// The layout of the content area below the 40-pixel bar.
const VideoBarLayout& layout() {
    // Computed with the same area and scale as the drawing, so points taken from it land on the
    // painted parts. It is built once, on first use.
    static const VideoBarLayout l = ui::video_bar::layout({0, 40, int32_t(kW), int32_t(kH) - 40}, 1.0f);
    return l;
}

TEST(VideoDraw, PreviewCropShadeAndTheCache) {
    VideoSession s = session();
    const Rect P = layout().frame_area;
    Image f = draw(s);
    EXPECT_EQ(at(f, P.x + 100, P.y + 100), 0xFF808080u);
    ASSERT_TRUE(s.preview);
    const Image* cached = &s.preview->image;
    (void)draw(s);
    EXPECT_EQ(&s.preview->image, cached);  // nothing changed: reused

    VideoEdit::set_crop(s.edit, Rect{200, 100, 400, 300});
    f = draw(s);
    // The crop covers x 200 to 600 and y 100 to 400 of the picture. The point (100, 50) is outside
    // it, and its blue byte must fall below the original 0x80.
    EXPECT_LT(at(f, P.x + 100, P.y + 50) & 0xFF, 0x80u);   // shaded outside
    EXPECT_EQ(at(f, P.x + 300, P.y + 250), 0xFF808080u);  // clear inside
    EXPECT_TRUE(VideoEdit::eq(s.preview->edit, s.edit));
}

TEST(VideoDraw, TimeBarShowsKeptRangeAndCutsInside) {
    VideoSession s = session();
    ASSERT_TRUE(VideoEdit::cut_range(s.edit, 2000, 2005));  // very short, still 2 px
    const Rect B = layout().track;
    const Image f = draw(s);
    const int32_t y = B.y + B.h / 2;
    // 2000 ms at 10 ms per pixel is 200 pixels. The cut of 5 ms would be half a pixel wide, too
    // thin to see without a minimum width.
    const int32_t cut_x = B.x + 200;
    EXPECT_EQ(at(f, cut_x, y), palette().alert);
    EXPECT_EQ(at(f, cut_x + 1, y), palette().alert);
    EXPECT_EQ(at(f, B.x + 600, y), palette().accent);
}

TEST(VideoDraw, PlaceholderWithoutAPictureAndNoSizeForGifs) {
    VideoSession s = session();
    // With no picture there is nothing to build a preview from, so the panel colour fills the
    // frame area.
    s.picture.reset();
    const Rect P = layout().frame_area;
    Image f = draw(s);
    EXPECT_FALSE(s.preview);
    EXPECT_EQ(at(f, P.x + 20, P.y + 20), palette().panel);

    const Rect size = layout().size_button;
    // Sampled while the path still ends in .mp4, to compare with the same pixel after the change
    // to .gif, where the button's place must show the background.
    const uint32_t with_size = at(f, size.x + size.w / 2, size.y + size.h / 2);
    s.path = "/lib/1.gif";
    f = draw(s);
    EXPECT_NE(at(f, size.x + size.w / 2, size.y + size.h / 2), with_size);
    EXPECT_EQ(at(f, size.x + 2, size.y + size.h / 2), palette().background);
}

TEST(VideoDraw, SavingVeilAndPickerCoverTheContent) {
    VideoSession s = session();
    s.saving = 1;
    s.progress = 0.5f;
    const Image veiled = draw(s);
    EXPECT_NE(at(veiled, 5, 60), palette().background);

    s.saving = 0;
    video_clips::JoinPick picker;
    // Each candidate is an id and a duration in milliseconds.
    picker.candidates = {{7, 65000}, {8, 3000}};
    const Image picked = draw(s, &picker);
    // Just below the 40-pixel bar, in the corner of the content area, where the picker paints
    // plain background.
    EXPECT_EQ(at(picked, 3, 45), palette().background);
    // Tenths are cut off, not rounded: 65432 ms is 1 minute, 5 seconds and 432 ms.
    EXPECT_EQ(ui::video_draw::time_text(65432), "1:05.4");
}

}  // namespace
