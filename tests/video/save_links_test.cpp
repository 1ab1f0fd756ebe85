// A video save writes its new file beside the item under a name of its own
// before the file takes the item's place. Whatever was left under that name,
// a link to a file elsewhere among them, is replaced and never written through.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/app/app.hpp"
#include "core/app/app_video.hpp"
#include "core/codec/gif_read.hpp"
#include "core/codec/gif_write.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/movie_fake.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// Reads in binary so the bytes come back unchanged. A file that cannot be opened gives an empty
// string, which the comparison with the victim's text would also reject.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a whole save for each kind of item with a symbolic link already waiting at the working
// name, then checks both ends: the link's target keeps its text, and the item holds the newly
// cropped result.
TEST(VideoSaveLinks, APlantedLinkUnderTheSavesNameIsNotWrittenThrough) {
    test::TempDir outside;
    const fs::path victim = outside.path() / "victim";

    struct Case {
        const char* what;
        bool gif;
    };
    for (const Case c : {Case{"movie", false}, Case{"gif", true}}) {
        SCOPED_TRACE(c.what);
        test::MovieFake platform;
        App app = test::new_app(platform);
        // Written anew for each case, so damage done in the first round cannot affect the second.
        std::ofstream(victim, std::ios::trunc) << "not yours";
        const fs::path source = outside.path() / (c.gif ? "anim.gif" : "clip.mp4");
        if (c.gif) {
            auto writer = gif::GifWriter::create(gif::File(std::fopen(source.c_str(), "wb")), 32, 32);
            ASSERT_TRUE(writer);
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->write_frame(Image::create(32, 32), 10));
            ASSERT_TRUE(writer->finish());
            writer->close();
        } else {
            platform.put_movie(source.string(), test::MovieFake::moving(240, 160, 10, 10));
        }
        const auto id =
            library::add_recording(app.library, source.string(), png::encode(Image::create(1, 1)), 32, 32, 100);
        ASSERT_TRUE(id);
        const fs::path item = *library::item_path(app.library, *id);
        // This must match the name the save itself uses, item id plus ".edit." and the extension,
        // in the item's own folder. If that name changes, the link is no longer in the way and the
        // test stops proving anything.
        const fs::path planted = item.parent_path() / fmt::format("{}.edit.{}", *id, c.gif ? "gif" : "mp4");
        fs::create_symlink(victim, planted);

        ASSERT_TRUE(app_video::open_video(app, platform, *id));
        // Half the source width in both cases, 32 to 16 and 240 to 120, so the width read back
        // later tells the new file from the old one.
        const int32_t side = c.gif ? 16 : 120;
        VideoEdit::set_crop(app.video->edit, Rect{0, 0, side, side});
        ASSERT_TRUE(app_video::save_edits(app, platform, after_action::nothing));
        // Saving runs in steps until the job is gone. The bound turns a job that never ends into a
        // failed check instead of a hang.
        for (int guard = 0; app.clip_job && guard < 1000; ++guard) (void)app_video::step_job(app, platform);

        EXPECT_EQ(read_all(victim), "not yours");
        EXPECT_FALSE(fs::is_symlink(item));
        // symlink_status looks at the link itself, so a leftover link counts as existing even if
        // its target were gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
        if (c.gif) {
            auto reader = gif_read::GifReader::open(test::read_file(item));
            ASSERT_TRUE(reader);
            EXPECT_EQ(reader->screen_width(), 16u);
        } else {
            ASSERT_TRUE(platform.movie_at(item.string()));
            EXPECT_EQ(platform.movie_at(item.string())->width, 120u);
        }
    }
}

}  // namespace
