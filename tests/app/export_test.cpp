/*
 * Runs save-as and copy on a real library folder with a fake platform, then reads back the files,
 * the fake clipboard and the toast. A test first opens a patterned picture, which puts it under
 * one id into both the library and the editor, and then calls the exporter. Results are compared
 * with what render_picture makes of the same editor state. A save first stores the edit in the
 * library and then writes the export, so an export that is refused can still leave the edit
 * stored.
 */
#include "core/app/export.hpp"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstring>
#include <fstream>

#include "core/app/app.hpp"
#include "core/codec/jpeg_decode.hpp"
#include "core/codec/png.hpp"
#include "core/editor/render_picture.hpp"
#include "core/raster/effects.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

struct Export : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    uint64_t id = 0;

    // Sets id, so file() points at the item opened last. The picture is encoded for the library
    // before it is moved into the editor state.
    void open(uint32_t w, uint32_t h) {
        Image img = Image::create(w, h);
        // The product wraps at 32 bits and the shift leaves 24, so alpha stays 0xFF: pixel 1
        // becomes 0xFF9E3779. Neighbouring pixels differ strongly, so a shifted or swapped row
        // cannot go unnoticed.
        for (uint32_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = 0xFF000000u | (i * 2654435761u >> 8);
        id = *library::add_picture(app.library, png::encode(img), w, h, "", 900);
        EditorState s;
        s.doc.image = std::move(img);
        s.in_library = true;
        s.item_id = id;
        // The id ties the editor to the stored item, and the changed flag gives the save something
        // to store.
        s.changed = true;
        app.editor = std::move(s);
    }
    fs::path file(std::string_view ext) const {
        return fs::path(app.library.folder) / fmt::format("{}.{}", id, ext);
    }
    std::string toast() const { return app.toast ? app.toast->text : ""; }
};

TEST_F(Export, FormatTable) {
    EXPECT_EQ(exporter::format_from_byte(3), SaveFormat::Webp);
    // A byte beyond the known formats falls back to PNG, as 200 does in the next test.
    EXPECT_EQ(exporter::format_from_byte(4), SaveFormat::Png);
    EXPECT_EQ(exporter::extension(SaveFormat::Jpg), "jpg");
    EXPECT_EQ(exporter::display_name(SaveFormat::Webp), "WebP");
    EXPECT_EQ(exporter::format_rows[2].icon, 58);
}

TEST_F(Export, SaveAsWritesEachFormatBesideTheItem) {
    struct Case {
        uint8_t byte;
        std::string_view ext, toast;
    };
    for (const Case c : {Case{0, "png", "Saved as PNG"}, Case{1, "jpg", "Saved as JPG"}, Case{2, "pdf", "Saved as PDF"},
                         Case{3, "webp", "Saved as WebP"}, Case{200, "png", "Saved as PNG"}}) {
        SCOPED_TRACE(c.byte);
        open(23, 17);
        // The margin makes the finished picture differ from the document's image, so an export of
        // the bare image would fail the comparisons.
        app.editor->doc.look.margin = 3;
        const Image finished = effects::render_picture(*app.editor);
        // Forgets the calls of the previous round, so exactly one reveal is expected below.
        platform.clear();
        exporter::save_as(app, platform, c.byte);
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(app.toast->window, 1);
        EXPECT_EQ(platform.calls_of("reveal_in_finder"), std::vector<std::string>{file(c.ext).string()});
        EXPECT_TRUE(fs::exists(file("items")));  // the edit is stored first
        const std::vector<uint8_t> bytes = test::read_file(file(c.ext));
        if (c.ext == "png") {
            EXPECT_EQ(png::decode(bytes)->pixels, finished.pixels);
        } else if (c.ext == "jpg") {
            const auto img = jpeg::decode(bytes);
            ASSERT_TRUE(img);
            EXPECT_EQ(img->width, finished.width);
            EXPECT_EQ(img->height, finished.height);
            // Quality 90 on an opaque picture: close to the finished pixels.
            double error = 0;
            // Averages the difference over the three colour channels and leaves alpha out. The
            // noisy pattern is hard on JPEG, which is why the limit is as wide as 24 of 255.
            for (size_t i = 0; i < finished.pixels.size(); ++i)
                for (int shift = 0; shift < 24; shift += 8)
                    error += std::abs(int((img->pixels[i] >> shift) & 0xFF) - int((finished.pixels[i] >> shift) & 0xFF));
            EXPECT_LT(error / (3.0 * finished.pixels.size()), 24.0);
        } else if (c.ext == "webp") {
            int w = 0, h = 0;
            uint8_t* argb = WebPDecodeBGRA(bytes.data(), bytes.size(), &w, &h);
            ASSERT_NE(argb, nullptr);
            ASSERT_EQ(static_cast<uint32_t>(w), finished.width);
            std::vector<uint32_t> got(finished.pixels.size());
            // The decoder gives the bytes in the order blue, green, red, alpha. Read as a
            // little-endian 32-bit number, that is 0xAARRGGBB, the layout of Image. The export is
            // lossless, so equality can be exact.
            std::memcpy(got.data(), argb, got.size() * 4);
            WebPFree(argb);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), finished.pixels.begin()));
        } else {
            ASSERT_GT(bytes.size(), 5u);
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "%PDF-");
        }
        // The next round adds its picture with the same time stamp, so it starts from an empty
        // list.
        app.library.items.clear();
    }
}

TEST_F(Export, TooBigForWebpWritesNothingButKeepsTheEdit) {
    // WebP allows at most 16383 pixels a side, so a width of 20000 cannot be encoded, while the
    // PNG store takes it.
    open(20000, 10);
    exporter::save_as(app, platform, 3);
    EXPECT_EQ(toast(), "Too big for WebP");
    EXPECT_FALSE(fs::exists(file("webp")));
    EXPECT_TRUE(fs::exists(file("items")));
    EXPECT_FALSE(app.editor->changed);
    EXPECT_EQ(platform.count("reveal_in_finder"), 0u);
}

TEST_F(Export, FailuresSayCouldNotSave) {
    exporter::save_as(app, platform, 1);  // no editor
    EXPECT_EQ(toast(), "Could not save");

    open(4, 4);
    // The folder does not exist, so the first step, storing the edit, already fails.
    app.library.folder = (app.support_dir / "gone" / "deeper").string();
    // The old toast has the same text and would satisfy the check by itself.
    app.toast.reset();
    exporter::save_as(app, platform, 1);
    EXPECT_EQ(toast(), "Could not save");

    // The library store works but the export's own name is taken by a folder.
    app.library.folder = (app.support_dir / "library").string();
    app.library.items.clear();
    open(4, 4);
    // A folder in the place of the JPG lets the store succeed and makes just the last write fail.
    fs::create_directories(file("jpg"));
    app.toast.reset();
    exporter::save_as(app, platform, 1);
    EXPECT_EQ(toast(), "Could not save");
    EXPECT_EQ(platform.count("reveal_in_finder"), 0u);
}

TEST_F(Export, CopyWholePictureOrTheSelectedMarksArea) {
    open(100, 60);
    app.editor->doc.look.has_shadow = true;
    app.editor->doc.marks = {Mark::Arrow{10, 10, 40, 30, 4, 0xFFFF0000}, Mark::Box{std::nullopt, Rect{30, 20, 40, 30}, 2, 0xFF0000FF}};
    app.editor->selection = 0;
    // Something must be remembered beforehand, to show that copying the whole picture clears it.
    app.copied_marks = CopiedMarks{};

    // Switch off: the finished picture, effects included, even with a selection.
    exporter::copy_picture(app, platform, false);
    const Image whole = effects::render_picture(*app.editor);
    EXPECT_EQ(png::decode(platform.clipboard_png)->pixels, whole.pixels);
    EXPECT_FALSE(platform.clipboard_png_path);
    EXPECT_FALSE(app.copied_marks);
    EXPECT_EQ(toast(), "Copied");

    // Switch on: only the arrow's bounds, no shadow, the mark remembered.
    exporter::copy_picture(app, platform, true);
    // The part's size comes from the selected mark's bounds. Positions in the part are picture
    // positions minus b.x and b.y, as in the pixel checks below.
    const Rect b = Mark::bounds(app.editor->doc.marks[0], app.editor->measure_text);
    const auto part = png::decode(platform.clipboard_png);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width, static_cast<uint32_t>(b.w));
    EXPECT_EQ(part->height, static_cast<uint32_t>(b.h));
    ASSERT_TRUE(app.copied_marks);
    EXPECT_EQ(app.copied_marks->marks, std::vector<Mark>{app.editor->doc.marks[0]});
    EXPECT_EQ(app.copied_marks->width, part->width);
    // The arrow's tip area is painted red over the base picture.
    EXPECT_EQ(part->get(static_cast<uint32_t>(38 - b.x), static_cast<uint32_t>(28 - b.y)), 0xFFFF0000u);
    // The lower left corner is away from the arrow, which runs from upper left to lower right, so
    // the bare picture shows there.
    EXPECT_EQ(part->get(0, part->height - 1), app.editor->doc.image.get(static_cast<uint32_t>(b.x),
                                                                         static_cast<uint32_t>(b.y + b.h - 1)));
    // The overlapping box is painted too.
    EXPECT_EQ(part->get(static_cast<uint32_t>(30 - b.x), part->height - 1), 0xFF0000FFu);
}

TEST_F(Export, SelectedMarkOutsideTheCanvasCopiesTheWholePicture) {
    open(50, 40);
    // The mark lies at 500, 500, beyond the 50 by 40 picture, so no part of its area is left to
    // cut out and the copy falls back to the whole.
    app.editor->doc.marks = {Mark::Blur{Rect{500, 500, 20, 20}, 4}};
    app.editor->selection = 0;
    exporter::copy_picture(app, platform, true);
    EXPECT_EQ(png::decode(platform.clipboard_png)->width, 50u);
    EXPECT_FALSE(app.copied_marks);
}

TEST_F(Export, CopyFinishesTypingAndLogsAClipboardRefusal) {
    exporter::copy_picture(app, platform, false);  // no editor: nothing
    EXPECT_FALSE(app.toast);
    EXPECT_EQ(platform.count("clipboard_put_image"), 0u);

    open(30, 20);
    // A text mark with just a space, still being typed. Copying ends the typing first, and a text
    // that is blank by then is removed, so it never reaches the rendered picture.
    app.editor->doc.marks = {Mark::Text{" ", {}, 2, 2, {}, 10, 0}};
    app.editor->text_edit = 0;
    platform.clipboard_works = false;
    exporter::copy_picture(app, platform, false);
    EXPECT_TRUE(app.editor->doc.marks.empty());
    EXPECT_FALSE(app.editor->text_edit);
    EXPECT_EQ(platform.log_lines, std::vector<std::string>{"clipboard: image put failed"});
    EXPECT_EQ(toast(), "Copied");
}

}  // namespace
