/*
 * Paints the editor window into in-memory images, then checks the editor state it updated and
 * single pixels of the strip of recent captures. Fixture supplies a picture and three library
 * items, and rows_of is the row layout handed to the painter, so the sampled positions follow from
 * its arithmetic.
 */
#include <gtest/gtest.h>

#include "core/editor/editor.hpp"
#include "core/ui/editor_window.hpp"

namespace {

// Rows of 104 pixels, 8 apart, as the strip lays them out at scale 1.
std::vector<screens::StripRow> rows_of(int32_t scroll, Rect area, std::span<const uint64_t> ids, float) {
    std::vector<screens::StripRow> out;
    // With area.y 40 and no scroll, the rows start at 48, 160 and 272.
    for (size_t i = 0; i < ids.size(); ++i)
        out.push_back({ids[i], {area.x + 8, area.y + 8 + int32_t(i) * 112 - scroll, area.w - 16, 104}});
    return out;
}

struct Fixture {
    EditorState editor;
    Library library;
    ThumbnailCache thumbs;

    Fixture() {
        editor.doc.image = Image::create(300, 200);
        editor.strip_open = true;
        library.folder = "/nonexistent-vorlanta-test";
        // Newest first, so the video, id 20, lands in the second row.
        for (uint64_t id : {30, 20, 10}) {
            LibraryItem item;
            item.id = id;
            item.name = std::to_string(id) + ".png";
            item.kind = id == 20 ? ItemKind::Video : ItemKind::Image;
            library.items.push_back(item);
        }
    }
};

TEST(EditorWindow, KeepsTheWindowSizeRefitsAndPaintsTheStrip) {
    Fixture f;
    const Palette& p = Palette::kLight;
    screens::StripLook look;
    // Id 10 is the third item: hidden while two rows are asked for, hovered once the count is 3.
    look.hovered_row = 10;
    Image frame = Image::create(1200, 800);
    screens::draw_picture_editor(f.editor, f.library, f.thumbs, 2, look, rows_of, frame, p);
    EXPECT_EQ(f.editor.window_w, 1200u);
    EXPECT_EQ(f.editor.window_h, 800u);
    EXPECT_TRUE(f.editor.fitted);
    EXPECT_GT(f.editor.offset_x, 100.0f);  // refitted into the new canvas area

    // The strip takes the rightmost 148 pixels, so x0 is 1052.
    const int32_t x0 = 1200 - 148;
    // Two recent captures shown: the newest plain, the video with its badge.
    const int32_t row_y = 40 + 8;
    EXPECT_EQ(frame.get(x0 + 70, uint32_t(row_y + 90)), p.control);
    EXPECT_EQ(frame.get(x0 + 8 + 4 + 18, uint32_t(row_y + 112 + 2)), p.control);  // above the badge disc
    // Row two starts at y 160; this samples 22 below that and 12 left of the column used above.
    const Color badge = frame.get(x0 + 8 + 4 + 18 - 12, uint32_t(row_y + 112 + 4 + 18));
    EXPECT_NE(badge, p.control);
    // No third row; the strip's panel colour there.
    EXPECT_EQ(frame.get(x0 + 70, uint32_t(row_y + 2 * 112 + 50)), p.panel);

    // The hovered row is drawn in the hover colour.
    screens::draw_picture_editor(f.editor, f.library, f.thumbs, 3, look, rows_of, frame, p);
    EXPECT_EQ(frame.get(x0 + 70, uint32_t(row_y + 2 * 112 + 90)), p.control_hover);
}

TEST(EditorWindow, ZeroRecentAndTinyFrames) {
    Fixture f;
    screens::StripLook look;
    look.pressed_row = 30;
    look.dragging = true;
    look.pointer = {1e9f, -1e9f};
    // No pixels, one pixel, a frame lower than the 48 pixels above the first row, and one with 52
    // pixels left beside the strip. The point is that painting returns at all.
    for (const auto& [w, h] : {std::pair{0u, 0u}, {1u, 1u}, {16384u, 30u}, {200u, 900u}}) {
        Image frame = Image::create(w, h);
        screens::draw_picture_editor(f.editor, f.library, f.thumbs, 0, look, rows_of, frame, Palette::kDark);
        EXPECT_EQ(frame.pixels.size(), size_t{w} * h);
    }
    Image empty = Image::create(10, 10);
    screens::draw_empty_editor_window(empty, Palette::kDark);
    EXPECT_EQ(empty.get(5, 5), Palette::kDark.background);
}

}  // namespace
