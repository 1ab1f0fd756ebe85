// run-as-test
// Renders a sheet for a person to look at: fills, caps, joins, dashes,
// curves, transforms, holes, both blend modes, shadows, blur, scaled and
// rotated pictures and resampling.
// Usage: tool_raster_sheet OUTPUT_FOLDER
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "core/codec/img.hpp"
#include "core/codec/png.hpp"
#include "core/raster/canvas.hpp"
#include "core/raster/editor_resize.hpp"

namespace {

// Draws a 720 by 600 sheet of 30 cells in memory, then encodes it and writes it to one file. cell
// hands out a canvas moved to a cell's corner and clipped to its card, and draw_sheet fills the
// cells row by row. Two kinds of coordinates are in use: paths, circles, round rectangles and
// pictures count from the cell's corner through the transform, while fill_rect, draw_shadow and
// blur_rect take pixels of the sheet. That is why calls to the latter add multiples of kCell.
constexpr int kCell = 120;
constexpr int kCols = 6;
constexpr int kRows = 5;

// A failed open leaves the stream in an error state, in which the write does nothing, so the one
// test at the end covers both.
bool write_png(const std::filesystem::path& path, const Image& img) {
    const std::vector<uint8_t> bytes = png::encode(img);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// A small picture with sharp detail: checks, a diagonal and a soft edge.
Image test_picture() {
    Image pic = Image::create(64, 48);
    for (uint32_t y = 0; y < pic.height; ++y)
        for (uint32_t x = 0; x < pic.width; ++x) {
            const bool check = ((x / 8) + (y / 8)) % 2 == 0;
            uint32_t c = check ? 0xFFE8E8F0 : 0xFF3050A0;
            if (x == y || x == y + 1) c = 0xFFE03030;
            // Alpha runs from 0 at x = 0 through 85 at x = 21 to 255 at x = 63, while the colour
            // bits stay the same. Coming last, it also replaces the diagonal in rows 41 to 47.
            if (y > 40) c = (static_cast<uint32_t>(255 * x / 63) << 24) | 0x20A040;  // alpha ramp
            pic.set(x, y, c);
        }
    return pic;
}

// The canvas draws into img itself, so a temporary is enough. For column 2 and row 3 the origin
// moves to (240, 360) and the clip is 116 by 116 at (242, 362), which keeps drawings off the gaps
// between cards.
Canvas cell(Image& img, int col, int row) {
    return Canvas{.image = img,
                  .transform = {1, 0, 0, 1, static_cast<float>(col * kCell), static_cast<float>(row * kCell)},
                  .clip = Rect{col * kCell + 2, row * kCell + 2, kCell - 4, kCell - 4}};
}

Path zigzag() {
    Path p;
    p.move_to({15, 85});
    p.line_to({40, 30});
    p.line_to({60, 90});
    p.line_to({80, 25});
    p.line_to({105, 70});
    return p;
}

void draw_sheet(Image& img) {
    Canvas whole{.image = img};
    whole.fill_rect({0, 0, static_cast<int32_t>(img.width), static_cast<int32_t>(img.height)}, 0xFFF4F4F0);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            whole.fill_rect({c * kCell + 2, r * kCell + 2, kCell - 4, kCell - 4}, 0xFFFFFFFF);

    // Row 0: fills.
    cell(img, 0, 0).fill_round_rect({10, 10, 100, 100}, 0xFF2F6FDF, 24);
    cell(img, 1, 0).fill_circle(0xFFE0457B, 60, 60, 45);
    {
        Canvas cv = cell(img, 2, 0);
        Path p = Path::rect(10, 10, 100, 100);
        const Point hole[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        p.add_polygon(hole, 35, 35, 50);  // opposite orientation: a hole
        cv.fill_polylines(Path::flatten(p, cv.transform, 0.1f), 0xFF22AA66, BlendMode::Normal);
    }
    {
        Canvas cv = cell(img, 3, 0);
        Path star;
        for (int i = 0; i < 10; ++i) {
            // Starts at -90 degrees, so the first point is the top one at (60, 12); each step adds
            // 36 degrees and swaps between radius 50 and 20.
            const float a = std::numbers::pi_v<float> * (static_cast<float>(i) / 5.0f - 0.5f);
            const float r = i % 2 ? 20.0f : 50.0f;
            const Point q{60 + r * std::cos(a), 62 + r * std::sin(a)};
            if (i == 0)
                star.move_to(q);
            else
                star.line_to(q);
        }
        star.close();
        cv.fill_polylines(Path::flatten(star, cv.transform, 0.1f), 0xFFF0A020, BlendMode::Normal);
    }
    {
        Canvas cv = cell(img, 4, 0);
        cv.fill_circle(0x80FF0000, 45, 50, 32);
        cv.fill_circle(0x8000A000, 75, 50, 32);
        cv.fill_circle(0x800000FF, 60, 78, 32);
    }
    {
        Canvas cv = cell(img, 5, 0);
        cv.fill_rect({5 * kCell + 10, 20, 100, 30}, 0xFF3050C0);
        cv.fill_round_rect({10, 60, 100, 40}, 0xFFFFE000, 8);
        Path mark = Path::rect(5, 10, 110, 22);
        // Multiply darkens: yellow over white stays yellow, and over the blue 3050C0 it gives
        // 305000. The strip covers y = 10 to 32, so it meets the blue from y = 20 on.
        cv.fill_polylines(Path::flatten(mark, cv.transform, 0.1f), 0xFFFFFF00, BlendMode::Multiply);
    }

    // Row 1: caps and joins.
    const LineCap caps[] = {LineCap::Butt, LineCap::Round, LineCap::Square};
    for (int i = 0; i < 3; ++i) {
        Canvas cv = cell(img, i, 1);
        Path p;
        p.move_to({25, 60});
        p.line_to({95, 60});
        cv.stroke_path(p, 0xFF333333, BlendMode::Normal, {{}, 24, caps[i], LineJoin::Miter});
        // The thin line marks the true ends at x = 25 and 95; the round and square caps of the
        // 24-wide stroke reach 12 further, to 13 and 107.
        cv.stroke_path(p, 0xFFFF4040, BlendMode::Normal, {{}, 1, LineCap::Butt, LineJoin::Miter});
    }
    const LineJoin joins[] = {LineJoin::Miter, LineJoin::Round, LineJoin::Bevel};
    for (int i = 0; i < 3; ++i)
        cell(img, 3 + i, 1).stroke_path(zigzag(), 0xFF1060A0, BlendMode::Normal, {{}, 12, LineCap::Butt, joins[i]});

    // Row 2: dashes, curves, rings, hairlines.
    {
        Canvas cv = cell(img, 0, 2);
        // Dashes grow from 4 to 16 and widths from 1 to 5 over a fixed gap of 4. Round caps add
        // half a width at each end of a dash, so at width 4 the dashes just touch and at width 5
        // they overlap.
        for (int i = 0; i < 5; ++i) {
            Path p;
            p.move_to({10, 15.0f + 22.0f * static_cast<float>(i)});
            p.line_to({110, 15.0f + 22.0f * static_cast<float>(i)});
            cv.stroke_path(p, 0xFF202020, BlendMode::Normal,
                           {{static_cast<float>(4 + 3 * i), 4}, 1.0f + static_cast<float>(i), LineCap::Round,
                            LineJoin::Round});
        }
    }
    cell(img, 1, 2).stroke_path(Path::round_rect(15, 15, 90, 90, 20), 0xFF8040C0, BlendMode::Normal,
                                {{10, 6}, 3, LineCap::Butt, LineJoin::Round});
    {
        Path p;
        p.move_to({10, 100});
        p.cubic_to({20, -20}, {100, 140}, {110, 20});
        p.move_to({10, 60});
        p.quad_to({60, -10}, {110, 60});
        cell(img, 2, 2).stroke_path(p, 0xFF208080, BlendMode::Normal, {{}, 5, LineCap::Round, LineJoin::Round});
    }
    cell(img, 3, 2).stroke_path(Path::ellipse(60, 60, 45, 30), 0xFFC03030, BlendMode::Normal,
                                {{}, 10, LineCap::Butt, LineJoin::Miter});
    {
        Canvas cv = cell(img, 4, 2);
        for (int i = 0; i < 12; ++i) {
            const float a = std::numbers::pi_v<float> * static_cast<float>(i) / 12.0f;
            Path p;
            p.move_to({60 - 50 * std::cos(a), 60 - 50 * std::sin(a)});
            p.line_to({60 + 50 * std::cos(a), 60 + 50 * std::sin(a)});
            cv.stroke_path(p, 0xFF000000, BlendMode::Normal, {{}, 0.75f, LineCap::Butt, LineJoin::Miter});
        }
    }
    {
        Canvas cv = cell(img, 5, 2);
        Path diagonal;
        diagonal.move_to({15, 15});
        diagonal.line_to({105, 105});
        // A dash of length 0 leaves only its round caps: dots 8 wide, 14 apart.
        cv.stroke_path(diagonal, 0xFF606060, BlendMode::Normal, {{0, 14}, 8, LineCap::Round, LineJoin::Round});
        Path dot;
        dot.move_to({85, 30});
        dot.line_to({85, 30});
        cv.stroke_path(dot, 0xFFD04000, BlendMode::Normal, {{}, 30, LineCap::Round, LineJoin::Round});
        // Both points must move together; with only one changed the segment would gain a length
        // and the square cap would no longer give a plain 30 by 30 square.
        dot.cmds[0].p0 = dot.cmds[1].p0 = {35, 85};
        cv.stroke_path(dot, 0xFF0040D0, BlendMode::Normal, {{}, 30, LineCap::Square, LineJoin::Round});
    }

    // Row 3: transforms: rotated, sheared, scaled up, scaled down; highlighter.
    const float deg = std::numbers::pi_v<float> / 180.0f;
    const Transform rot{std::cos(25 * deg), std::sin(25 * deg), -std::sin(25 * deg), std::cos(25 * deg), 60, 60};
    {
        Canvas cv = cell(img, 0, 3);
        // Assigning the transform replaces the cell's offset, so 3 * kCell is added back by hand.
        // The shape is centred on (0, 0) and so turns about the cell's middle at (60, 60).
        cv.transform = {rot.a, rot.b, rot.c, rot.d, rot.tx + 0, rot.ty + 3 * kCell};
        cv.fill_round_rect({-40, -25, 80, 50}, 0xFF5080F0, 10);
        cv.stroke_path(Path::rect(-40, -25, 80, 50), 0xFF102040, BlendMode::Normal,
                       {{}, 3, LineCap::Butt, LineJoin::Miter});
    }
    {
        Canvas cv = cell(img, 1, 3);
        cv.transform = {1, 0, 0.6f, 1, static_cast<float>(kCell) - 20, 3 * kCell};
        cv.stroke_path(zigzag(), 0xFF30A030, BlendMode::Normal, {{}, 6, LineCap::Round, LineJoin::Round});
    }
    {
        Canvas cv = cell(img, 2, 3);
        cv.transform = {6, 0, 0, 6, 2 * kCell + 10, 3 * kCell + 10};
        cv.stroke_path(Path::ellipse(8, 8, 6, 6), 0xFFA06000, BlendMode::Normal, {{}, 1, LineCap::Butt, LineJoin::Miter});
    }
    {
        Canvas cv = cell(img, 3, 3);
        cv.transform = {0.25f, 0, 0, 0.25f, 3 * kCell + 10, 3 * kCell + 10};
        cv.stroke_path(zigzag(), 0xFF000000, BlendMode::Normal, {{}, 8, LineCap::Butt, LineJoin::Miter});
        // Added after the scaling, so this is 40 pixels of the sheet, not 10.
        cv.transform.ty += 40;
        cv.stroke_path(zigzag(), 0xFF000000, BlendMode::Normal, {{20, 10}, 8, LineCap::Butt, LineJoin::Miter});
    }
    {
        Canvas cv = cell(img, 4, 3);
        cv.fill_circle(0xFF4060C0, 40, 60, 25);
        cv.fill_circle(0xFFE04040, 80, 60, 25);
        Path p;
        p.move_to({10, 60});
        p.line_to({110, 60});
        cv.stroke_path(p, 0xFFFFE000, BlendMode::Multiply, {{}, 18, LineCap::Square, LineJoin::Miter});
    }
    {
        // Origin: the image stands for a part of a larger canvas.
        Image part = Image::create(kCell - 4, kCell - 4);
        // The image's first pixel stands for (1000, 2000), so the circle is centred at pixel (58,
        // 58). Its radius of 70 is cut by the edges but falls short of the corners, about 82 away.
        Canvas cv{.image = part, .origin = {1000, 2000}};
        cv.fill_circle(0xFF20A0A0, 1000 + 58, 2000 + 58, 70);
        cv.fill_rect({990, 2050, 200, 8}, 0xFFFFFFFF);
        // Skipping zero pixels lets the white card show in those corners.
        for (uint32_t y = 0; y < part.height; ++y)
            for (uint32_t x = 0; x < part.width; ++x)
                if (part.get(x, y) != 0) img.set(5 * kCell + 2 + x, 3 * kCell + 2 + y, part.get(x, y));
    }

    // Row 4: shadows, blur, pictures scaled down, up and rotated, resampling.
    {
        Canvas cv = cell(img, 0, 4);
        const Rect card{25, 4 * kCell + 25, 70, 60};
        cv.draw_shadow(card, 10, 0x80000000, 12);
        cv.fill_round_rect({25, 25, 70, 60}, 0xFFFFFFFF, 12);
    }
    {
        Canvas cv = cell(img, 1, 4);
        cv.fill_circle(0xFF3070E0, 40, 45, 25);
        cv.fill_rect({kCell + 60, 4 * kCell + 60, 40, 40}, 0xFFE0A020);
        // Runs after both shapes are down. It starts at x = 50 in the cell, so the left part of
        // the circle, from 15 to 50, stays sharp for comparison.
        cv.blur_rect({kCell + 50, 4 * kCell + 10, 60, 100}, 8);
    }
    const Image pic = test_picture();
    cell(img, 2, 4).draw_image(pic, {0.4f, 0, 0, 0.4f, 10, 10}, 1.0f);
    cell(img, 2, 4).draw_image(pic, {1.5f, 0, 0, 1.5f, 10, 40}, 1.0f);
    {
        const float a = 20 * std::numbers::pi_v<float> / 180;
        cell(img, 3, 4).draw_image(pic, {1.2f * std::cos(a), 1.2f * std::sin(a), -1.2f * std::sin(a), 1.2f * std::cos(a), 30, 5},
                                   0.8f);
    }
    {
        // Both sizes keep the 4 to 3 shape, rounded. The copies below go straight to the sheet
        // without a clip, so they have to fit the card: 5 + 110 = 115 of 120.
        const Image big = editor_resize::resize_image(pic, 110, 83);
        const Image small = editor_resize::resize_image(pic, 21, 16);
        for (uint32_t y = 0; y < big.height; ++y)
            for (uint32_t x = 0; x < big.width; ++x) img.set(4 * kCell + 5 + x, 4 * kCell + 5 + y, big.get(x, y));
        for (uint32_t y = 0; y < small.height; ++y)
            for (uint32_t x = 0; x < small.width; ++x)
                if (small.get(x, y) >> 24) img.set(4 * kCell + 5 + x, 4 * kCell + 95 + y, small.get(x, y));
    }
    {
        Canvas cv = cell(img, 5, 4);
        for (int i = 0; i < 3; ++i) {
            const int x = 5 * kCell + 12 + 34 * i;
            // The shadow takes sheet pixels and the card cell coordinates, so the two rectangles
            // must be changed together. The second argument goes 2, 8, 14.
            cv.draw_shadow({x, 4 * kCell + 30, 26, 60}, static_cast<uint32_t>(2 + 6 * i), 0x90000000, 6);
            cv.fill_round_rect({12 + 34 * i, 30, 26, 60}, 0xFFFAFAFA, 6);
        }
    }
}

}  // namespace

// Takes exactly one argument, a folder that has to exist; exit code 2 means wrong use and 1 a
// failed write.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    Image img = Image::create(kCols * kCell, kRows * kCell);
    draw_sheet(img);
    const std::filesystem::path out = std::filesystem::path(argv[1]) / "raster_sheet.png";
    if (!write_png(out, img)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("wrote %s\n", out.c_str());
    return 0;
}
