/*
 * Runs items_file::load on real files in a temporary folder with a fake platform, then looks at
 * which editor, if any, the app has. Beside a picture such as 7.png may lie 7.base.png, the
 * picture the marks belong on, and 7.items, the stored edit. When both can be read the editor
 * opens the base with its marks; otherwise it opens the plain picture without an edit. Without a
 * readable picture no editor opens.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/app/items_load.hpp"
#include "core/codec/png.hpp"
#include "core/editor/items_file.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/test_paths.hpp"

namespace {

class ItemsLoad : public ::testing::Test {
protected:
    // Declared before app, which is built from it; members are initialised in order of
    // declaration.
    test::FakePlatform platform;
    App app = test::new_app(platform);
    test::TempDir dir;

    void SetUp() override {
        app.library.folder = dir.path().string();
        app.library.items.clear();
    }

    // Binary mode keeps the bytes unchanged. The stream is a temporary that closes at the end of
    // the statement, so the file is complete before load reads it.
    void put(const std::string& name, std::string_view bytes) {
        std::ofstream(dir.path() / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void put_png(const std::string& name, const Image& img) {
        const std::vector<uint8_t> png = png::encode(img);
        put(name, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    }
    // Adds only the library entry. The file is written separately, so a test can have one without
    // the other.
    void add_item(uint64_t id, ItemKind kind, std::string name) {
        LibraryItem item;
        item.id = id;
        item.kind = kind;
        item.name = std::move(name);
        app.library.items.push_back(item);
    }
};

Image one_pixel(Color c) {
    Image img = Image::create(1, 1);
    img.set(0, 0, c);
    return img;
}

TEST_F(ItemsLoad, OpensThePictureWithItsEdit) {
    add_item(7, ItemKind::Image, "7.png");
    // The plain picture is blue and the base red, so the pixel checked below tells which of the
    // two was opened.
    put_png("7.png", one_pixel(0xFF0000FF));
    put_png("7.base.png", one_pixel(0xFFFF0000));
    put("7.items", "pamtelix-items 1\ncrop 0 0 1 1\nblur 1 2 3 4 5\neffects 6 ff112233 1 top 16\n");
    items_file::load(app, platform, 7);
    ASSERT_TRUE(app.editor);
    EXPECT_TRUE(app.editor->in_library);
    EXPECT_EQ(app.editor->item_id, 7u);
    EXPECT_EQ(app.editor->doc.image.get(0, 0), 0xFFFF0000u);
    EXPECT_EQ(app.editor->doc.marks.size(), 1u);
    EXPECT_EQ(app.editor->doc.crop, (Rect{0, 0, 1, 1}));
    EXPECT_EQ(app.editor->doc.look.margin, 6u);
    EXPECT_EQ(app.editor->tool, Tool::Arrow);
    // Restoring a stored edit does not count as a change.
    EXPECT_FALSE(app.editor->changed);
    EXPECT_TRUE(platform.shown[1]);
}

TEST_F(ItemsLoad, FallsBackToThePlainPicture) {
    struct Case {
        const char* name;
        const char* items;  // null: no file
        bool base;
    };
    const Case cases[] = {
        {"no edit files", nullptr, false},
        {"no base picture", "pamtelix-items 1\nblur 1 2 3 4 5\n", false},
        {"wrong header", "pamtelix-items 2\nblur 1 2 3 4 5\n", true},
        {"not UTF-8", "pamtelix-items 1\nblur 1 2 3 4 5 \xff\n", true},
        {"base does not decode", "pamtelix-items 1\nblur 1 2 3 4 5\n", false},
    };
    uint64_t id = 100;
    for (const Case& c : cases) {
        ++id;
        // Drops the editor of the previous case, so the check below can pass only through this
        // load. The fresh id likewise keeps earlier files out of the way.
        app.editor.reset();
        add_item(id, ItemKind::Image, std::to_string(id) + ".png");
        put_png(std::to_string(id) + ".png", one_pixel(0xFF0000FF));
        if (c.items) put(std::to_string(id) + ".items", c.items);
        // The undecodable case has base set to false because its file holds plain text instead of
        // a PNG; it is picked out by its name.
        if (c.base) put_png(std::to_string(id) + ".base.png", one_pixel(0xFFFF0000));
        else if (std::string_view(c.name) == "base does not decode") put(std::to_string(id) + ".base.png", "not a png");
        items_file::load(app, platform, id);
        ASSERT_TRUE(app.editor) << c.name;
        // Blue again: the plain picture was opened even where a red base lies beside it.
        EXPECT_EQ(app.editor->doc.image.get(0, 0), 0xFF0000FFu) << c.name;
        EXPECT_TRUE(app.editor->doc.marks.empty()) << c.name;
        EXPECT_EQ(app.editor->doc.look, PictureLook{}) << c.name;
        EXPECT_EQ(app.editor->item_id, id) << c.name;
    }
}

// Each step removes one obstacle and meets the next: no library entry, then no file, then a file
// that is not a picture. The window must not have been shown by any of them.
TEST_F(ItemsLoad, NothingOpensWithoutAPicture) {
    items_file::load(app, platform, 5);  // not in the library
    EXPECT_FALSE(app.editor);
    add_item(5, ItemKind::Image, "5.png");
    items_file::load(app, platform, 5);  // no file
    EXPECT_FALSE(app.editor);
    put("5.png", "garbage");
    items_file::load(app, platform, 5);
    EXPECT_FALSE(app.editor);
    EXPECT_FALSE(platform.shown[1]);
}

TEST_F(ItemsLoad, RecordingsThatDoNotOpenAreShownInTheFinder) {
    add_item(9, ItemKind::Video, "9.mp4");
    add_item(10, ItemKind::Gif, "10.gif");
    items_file::load(app, platform, 9);
    items_file::load(app, platform, 10);
    EXPECT_FALSE(app.editor);
    // One call for each recording, in load order and with the full path.
    EXPECT_EQ(platform.calls_of("reveal_in_finder"),
              (std::vector<std::string>{(dir.path() / "9.mp4").string(), (dir.path() / "10.gif").string()}));
}

}  // namespace
