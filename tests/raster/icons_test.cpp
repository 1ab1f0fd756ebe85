// The built-in icons: their table, where they draw and how thick.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/raster/canvas.hpp"
#include "core/raster/icons.hpp"

namespace {

Image render(Icon id, float size, uint32_t pad, Transform t = {}, uint32_t side = 0) {
    if (side == 0) side = static_cast<uint32_t>(size) + 2 * pad;
    Image img = Image::create(side, side);
    Canvas canvas{img};
    canvas.transform = t;
    canvas.draw_icon(id, 0xFF000000, static_cast<float>(pad), static_cast<float>(pad), size);
    return img;
}

double ink(const Image& img) {
    double sum = 0;
    for (uint32_t p : img.pixels) sum += (p >> 24) / 255.0;
    return sum;
}

}  // namespace

TEST(Icons, TableShape) {
    for (int id = 0; id < icons::kCount; ++id) {
        const auto cmds = icons::commands(static_cast<Icon>(id));
        EXPECT_GE(cmds.size(), 1u) << id;
        EXPECT_LE(cmds.size(), 10u) << id;
        for (const auto& c : cmds) EXPECT_LE(c.kind, 8u) << id;
    }
    // The given ones, command by command.
    const auto four = icons::commands(4);
    ASSERT_EQ(four.size(), 2u);
    EXPECT_EQ(four[0].pts, (std::vector<Point>{{5, 19}, {19, 5}}));
    EXPECT_EQ(four[1].pts, (std::vector<Point>{{10, 5}, {19, 5}, {19, 14}}));
    const auto twelve = icons::commands(12);
    ASSERT_EQ(twelve.size(), 9u);
    EXPECT_EQ(twelve[0].v[2], 1.2f);
    EXPECT_EQ(twelve[1].v[2], 1.6f);
    EXPECT_EQ(twelve[4].v[2], 2.4f);
    const auto star = icons::commands(41);
    const auto filled = icons::commands(43);
    ASSERT_EQ(star.size(), 1u);
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(star[0].kind, 1u);
    EXPECT_EQ(filled[0].kind, 8u);
    EXPECT_EQ(star[0].pts, filled[0].pts);
    EXPECT_EQ(star[0].pts.size(), 10u);
    // Ids above 63 have no commands and draw nothing.
    EXPECT_TRUE(icons::commands(64).empty());
    EXPECT_TRUE(icons::commands(255).empty());
    EXPECT_EQ(ink(render(64, 48, 4)), 0.0);
}

TEST(Icons, StayInsideTheirBox) {
    for (int id = 0; id < icons::kCount; ++id) {
        for (float size : {16.0f, 48.0f}) {
            const uint32_t pad = 8;
            const Image img = render(static_cast<Icon>(id), size, pad);
            double inside = 0;
            for (uint32_t y = 0; y < img.height; ++y) {
                for (uint32_t x = 0; x < img.width; ++x) {
                    const bool in = x >= pad && y >= pad && x < pad + size && y < pad + size;
                    if (in) inside += img.get(x, y) >> 24;
                    else ASSERT_EQ(img.get(x, y), 0u) << "icon " << id << " size " << size << " at " << x << "," << y;
                }
            }
            EXPECT_GT(inside, 0) << id;
        }
    }
}

TEST(Icons, UndoAndRedoAreMirrorImages) {
    const Image undo = render(16, 48, 0);
    const Image redo = render(17, 48, 0);
    int worst = 0;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 48; ++x)
            worst = std::max(worst, std::abs(int(undo.get(x, y) >> 24) - int(redo.get(47 - x, y) >> 24)));
    EXPECT_LE(worst, 2);
    EXPECT_GT(ink(undo), 50);
    // The undo arc turns clockwise on screen, the redo arc anticlockwise.
    const auto& u = icons::commands(16)[2];
    const auto& r = icons::commands(17)[2];
    ASSERT_EQ(u.kind, 4u);
    ASSERT_EQ(r.kind, 4u);
    EXPECT_GT(u.v[4], u.v[3]);
    EXPECT_LT(r.v[4], r.v[3]);
}

TEST(Icons, StrokeWidthFollowsTheSize) {
    // The stem of the T (icon 10) is a vertical stroke: the ink of one row
    // across it is the stroke width, a twelfth of the size, at least 1 px.
    for (const auto& [size, width] : {std::pair{24.0f, 2.0}, {48.0f, 4.0}, {12.0f, 1.0}, {6.0f, 1.0}}) {
        const Image img = render(10, size, 0);
        const uint32_t row = static_cast<uint32_t>(size * 12 / 24);
        double sum = 0;
        for (uint32_t x = 0; x < img.width; ++x) sum += (img.get(x, row) >> 24) / 255.0;
        EXPECT_NEAR(sum, width, 0.05) << size;
    }
}

TEST(Icons, StrokesThenFills) {
    Path stroke, fill;
    icons::build_paths(12, 0, 0, 24, stroke, fill);
    EXPECT_TRUE(stroke.empty());  // dots only
    EXPECT_FALSE(fill.empty());
    stroke = {}, fill = {};
    icons::build_paths(14, 0, 0, 24, stroke, fill);
    EXPECT_FALSE(stroke.empty());
    EXPECT_FALSE(fill.empty());
    // Grid coordinates map onto the requested box.
    stroke = {}, fill = {};
    icons::build_paths(5, 100, 50, 48, stroke, fill);
    ASSERT_EQ(stroke.cmds.size(), 2u);
    EXPECT_EQ(stroke.cmds[0].p0, (Point{110, 88}));
    EXPECT_EQ(stroke.cmds[1].p0, (Point{138, 60}));
}

TEST(Icons, CanvasTransformApplies) {
    // Scale 2 through the transform draws the same as twice the size.
    const Image scaled = render(27, 24, 4, Transform{2, 0, 0, 2, 0, 0}, 64);
    Image direct = Image::create(scaled.width, scaled.height);
    Canvas canvas{direct};
    canvas.draw_icon(27, 0xFF000000, 8, 8, 48);
    double diff = 0;
    for (uint32_t y = 0; y < 56; ++y)
        for (uint32_t x = 0; x < 56; ++x) diff += std::abs(int(scaled.get(x, y) >> 24) - int(direct.get(x, y) >> 24));
    EXPECT_LT(diff / 255.0, 2.0);
    EXPECT_GT(ink(direct), 100);
}

// Drawing an icon again reuses its coverage from the time before; every
// step of a sequence that repeats icons, moves them by a part of a pixel,
// resizes, clips, shifts the canvas and transforms it must give the pixels
// of rasterising the icon's paths afresh, blended over what lies below.
TEST(Icons, RepeatedDrawsEqualFreshRasterisation) {
    Image base = Image::create(120, 90);
    for (size_t i = 0; i < base.pixels.size(); ++i) base.pixels[i] = (i % 11 ? 0xFF000000u : 0u) | uint32_t(i * 2654435761u >> 8);
    struct Step {
        Icon icon;
        float x, y, size;
        std::optional<Rect> clip;
        Canvas::Origin origin;
        Transform t;
    };
    const Step steps[] = {
        {4, 10, 12, 24, std::nullopt, {}, {}},
        {4, 10, 12, 24, std::nullopt, {}, {}},        // the same again
        {4, 10.25f, 12, 24, std::nullopt, {}, {}},    // a quarter pixel over
        {4, 10, 12, 30, std::nullopt, {}, {}},        // larger
        {4, 10, 12, 24, Rect{0, 0, 20, 90}, {}, {}},  // cut
        {4, 10, 12, 24, std::nullopt, {3, -2}, {}},   // the image elsewhere on the canvas
        {4, 10, 12, 24, std::nullopt, {}, {1.5f, 0, 0, 1.5f, 2, 0}},
        {14, 50, 40, 36, std::nullopt, {}, {}},  // strokes and fills
        {12, 50, 40, 36, std::nullopt, {}, {}},  // fills only
        {14, 50, 40, 36, Rect{60, 0, 60, 60}, {}, {}},
    };
    for (const Color colour : {0xFF2060A0u, 0x80FF8000u}) {
        Image cached = base, fresh = base;
        for (const Step& st : steps) {
            Canvas a{cached, st.t, st.origin, st.clip};
            a.draw_icon(st.icon, colour, st.x, st.y, st.size);
            Canvas b{fresh, st.t, st.origin, st.clip};
            Path stroke, fill;
            icons::build_paths(st.icon, st.x, st.y, st.size, stroke, fill);
            if (!stroke.empty())
                b.stroke_path(stroke, colour, BlendMode::Normal,
                              {{}, std::max(2.0f * st.size / 24.0f, 1.0f), LineCap::Round, LineJoin::Round});
            if (!fill.empty()) b.fill_polylines(Path::flatten(fill, st.t, 0.1f), colour, BlendMode::Normal);
            ASSERT_TRUE(cached.pixels == fresh.pixels) << "icon " << int(st.icon) << " at " << st.x << " size " << st.size;
        }
    }
}
