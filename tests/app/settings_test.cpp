/*
 * Checks how settings text becomes an App and how an App becomes settings text again. Tests that
 * need an App hand a fake platform, and usually some text, to test::new_app, which reads the
 * settings while the App is built. They then look at the fields, at the string from
 * settings::format, or at settings.txt in the platform's support folder. Format works on memory,
 * whereas save and save_text write to disk, so the two are checked separately. The last test calls
 * the small parsing helpers directly, without an App.
 */
#include "core/app/settings.hpp"

#include <gtest/gtest.h>

#include "core/app/app.hpp"
#include "core/base/file_io.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// A file that cannot be read yields the text "<missing>" instead of an empty optional, so a
// comparison fails with a readable message and a search simply finds nothing.
std::string settings_file(const test::FakePlatform& p) {
    return file_io::read_text(fs::path(p.support) / "settings.txt").value_or("<missing>");
}

// No settings text is passed, so these values are what a reader falls back to when a line is
// absent. Other tests rely on them: for instance, a refused "recent 7" must come back as the 20
// seen here.
TEST(Settings, EmptySupportFolderGivesTheDefaultApp) {
    test::FakePlatform platform;
    platform.now = 1234;
    const App app = test::new_app(platform);
    EXPECT_EQ(app.theme, Theme::Auto);
    EXPECT_EQ(app.recording_keys[0], hotkeys::parse("Cmd+Shift+F9"));
    EXPECT_EQ(app.recording_keys[1], hotkeys::parse("Cmd+Shift+F10"));
    EXPECT_TRUE(app.presets.empty());
    EXPECT_EQ(app.lib_prefs.quick, QuickTools::make_default());
    EXPECT_EQ(app.lib_prefs.recent, 20u);
    EXPECT_EQ(app.lib_prefs.sort, LibrarySort::Newest);
    // This is a position in a list of choices, not a number of days: 0 is written as "clean off",
    // and "clean 30" reads as 1.
    EXPECT_EQ(app.lib_prefs.clean, 0);
    EXPECT_EQ(app.library.folder, (fs::path(platform.support) / "library").string());
    EXPECT_TRUE(fs::is_directory(app.library.folder));
    EXPECT_EQ(app.main_screen, MainScreen::Library);
    EXPECT_EQ(app.now, 1234u);  // time since the platform object was made, not 0
    EXPECT_EQ(app.rec_options, RecOptions{});
    EXPECT_FALSE(app.frame);
    EXPECT_TRUE(app.cursor);
    EXPECT_FALSE(app.app_bundle);
    EXPECT_TRUE(app.net);
    EXPECT_FALSE(fs::exists(fs::path(platform.support) / "settings.txt"));  // nothing to convert, nothing written
    // The pointer-like outer value is tested before since is read through it, and ASSERT ends the
    // test here if either is empty.
    ASSERT_TRUE(app.last_activity && app.last_activity->since);
    EXPECT_FALSE(app.update_state->version);
    EXPECT_TRUE(hotkeys::uses_command_key());
}

TEST(Settings, FullFileRoundTripsExactly) {
    // The lines stand in the order and spelling that format uses, because the whole string is
    // compared. A new setting that format writes has to be added here at its place. In recopts the
    // characters that separate fields are escaped inside a device name: %3B is a semicolon, %3D an
    // equals sign and %25 a percent sign, while a space stays plain, as in "Cam 2". The double
    // space in "Loop  it" shows that preset names keep their inner spacing.
    const std::string text =
        "theme Dark\n"
        "frame 1\n"
        "cursor 0\n"
        "picked 00FF3B30\n"
        "recopts mic=0;sys=1;cam=1;campos=12,900;cursor=0;fps=60;count=0;micdev=Mic%3BA%3D1%25;camdev=Cam 2\n"
        "keys Cmd+Option+F9 Cmd+Shift+R\n"
        "capkey Cmd+Shift+3\n"
        "mackeys 1\n"
        "preset Picture 1 640x480 - Desk\n"
        "preset GIF 0 - Cmd+Option+G Loop  it\n"
        "style arrow FF00FF00 4\n"
        "style magnify 80112233 10\n"
        "fav FFFF0000 2\n"
        "fav FF0000FF 3\n"
        "savefmt webp\n"
        "folder /no/such/folder\n"
        "sort size\n"
        "clean 90\n"
        "recent 10\n"
        "quick blur pen bubble\n"
        "vsize 720p\n"
        "savedefault pdf\n";
    test::FakePlatform platform;
    const App app = test::new_app(platform, text);
    // This compares the text built from memory, with no file involved; the check after save
    // compares the same text on disk.
    EXPECT_EQ(settings::format(app), text);
    EXPECT_EQ(app.rec_options.mic_device, "Mic;A=1%");
    EXPECT_EQ(app.custom_folder, "/no/such/folder");
    // A folder that is not valid keeps its text but the library opens in the support folder.
    EXPECT_EQ(app.library.folder, (fs::path(platform.support) / "library").string());
    EXPECT_EQ(app.presets.size(), 2u);
    // There is one slot for each preset, and after loading both are empty, even though the GIF
    // preset line carries Cmd+Option+G.
    EXPECT_EQ(app.preset_key_slots, (std::vector<std::optional<KeyChord>>{std::nullopt, std::nullopt}));
    // Styles are stored by the numeric value of the tool, so the enum value is the index. The
    // width of 10 is accepted here, while a favorite of width 11 is dropped in the table below.
    EXPECT_EQ(app.editor_prefs.styles[static_cast<size_t>(Tool::Magnify)], (MarkStyle{0x80112233, 10}));
    EXPECT_EQ(app.video_size, VideoSize::P720);
    settings::save(app);
    EXPECT_EQ(settings_file(platform), text);
}

// One case per rule of the reader: the settings text, a check on the App and
// the line it is written back as (empty: not checked).
TEST(Settings, ReadingRules) {
    // The check is a plain function pointer, which a lambda converts to only if it captures
    // nothing. Expected values must therefore be built inside the lambda.
    struct Case {
        std::string_view text;
        bool (*check)(const App&);
        std::string_view written_line;
    };
    // Rules differ between settings. The first theme line decides even when its value is unknown,
    // so "Purple" then "Dark" gives Auto, but a later style line for the same tool replaces the
    // earlier one. Theme and sort values ignore case; vsize does not. A space before "theme" hides
    // the line, yet " savefmt pdf" is read. Numbers may carry a plus sign, and one too large for
    // its type is refused: 1FF3B3000 has nine hex digits and does not fit 32 bits. A bad key word
    // leaves that slot's default and does not disturb the other slot.
    const Case cases[] = {
        {"theme Purple\ntheme Dark\n", [](const App& a) { return a.theme == Theme::Auto; }, "theme Auto"},
        {"theme  lIGHT \n", [](const App& a) { return a.theme == Theme::Light; }, "theme Light"},
        {" theme Dark\n", [](const App& a) { return a.theme == Theme::Auto; }, ""},
        {"Theme Dark\n", [](const App& a) { return a.theme == Theme::Auto; }, ""},
        {"recent 7\n", [](const App& a) { return a.lib_prefs.recent == 20; }, "recent 20"},
        {"recent 10\n", [](const App& a) { return a.lib_prefs.recent == 10; }, "recent 10"},
        {"recent +5\n", [](const App& a) { return a.lib_prefs.recent == 5; }, "recent 5"},
        {"recent 99999999999999999999\n", [](const App& a) { return a.lib_prefs.recent == 20; }, ""},
        {"picked ff3b30\n", [](const App& a) { return a.picked_color == 0x00FF3B30u; }, "picked 00FF3B30"},
        {"picked 1FF3B3000\n", [](const App& a) { return !a.picked_color; }, ""},
        {"sort NAME\n", [](const App& a) { return a.lib_prefs.sort == LibrarySort::Name; }, "sort name"},
        {"clean 30\n", [](const App& a) { return a.lib_prefs.clean == 1; }, "clean 30"},
        {"clean 31\n", [](const App& a) { return a.lib_prefs.clean == 0; }, "clean off"},
        {"quick arrow arrow pen circle\n",
         [](const App& a) {
             // The expected list is built with the same add calls a user of QuickTools would make.
             // From "arrow arrow pen circle" the repeated arrow and the word circle add nothing,
             // leaving two tools. An empty list is a valid choice, written "quick none", and
             // differs from an absent line, which gives make_default.
             QuickTools q;
             q.add(Tool::Arrow);
             q.add(Tool::Pen);
             return a.lib_prefs.quick == q;
         },
         "quick arrow pen"},
        {"quick \n", [](const App& a) { return a.lib_prefs.quick.n == 0; }, "quick none"},
        {"quick none\n", [](const App& a) { return a.lib_prefs.quick.n == 0; }, "quick none"},
        {"frame 1 \ncursor 0\r\n", [](const App& a) { return a.frame && !a.cursor; }, "cursor 0"},
        {"cursor no\n", [](const App& a) { return a.cursor; }, "cursor 1"},
        {"fav FF000001 1\nfav FF000002 1\nfav FF000003 1\nfav FF000004 1\nfav FF000005 1\nfav FF000006 1\n"
         "fav FF000007 1\n",
         [](const App& a) { return a.editor_prefs.favorites.size() == 6 && a.editor_prefs.favorites[5].color == 0xFF000006; },
         ""},
        {"fav FF000001 1\nfav ff000001 +1\nfav FF000002 11\n",
         [](const App& a) { return a.editor_prefs.favorites == std::vector<MarkStyle>{{0xFF000001, 1}}; },
         "fav FF000001 1"},
        {"style circle FF000001 2\nstyle crop FF000001 2\nstyle select FF000001 2\n",
         [](const App& a) {
             // A filled slot for whichever tool fails the case, since circle, crop and select must
             // yield no style although their colors and widths are well formed.
             for (const auto& s : a.editor_prefs.styles)
                 if (s) return false;
             return true;
         },
         ""},
        {"  style   pen  ff00ff00  5 \nstyle pen FF000000 6\n",
         [](const App& a) { return a.editor_prefs.styles[5] == MarkStyle{0xFF000000, 6}; }, "style pen FF000000 6"},
        {"savefmt jpg\nsavefmt gif\n savefmt pdf\n",
         [](const App& a) { return a.editor_prefs.save_format == SaveFormat::Pdf; }, "savefmt pdf"},
        {"folder   /tmp/x y \n", [](const App& a) { return a.custom_folder == "/tmp/x y"; }, "folder /tmp/x y"},
        {"folder  \n", [](const App& a) { return !a.custom_folder; }, ""},
        {"keys Cmd+A\n",
         [](const App& a) { return a.recording_keys[0] == hotkeys::parse("Cmd+A") && a.recording_keys[1] == App::default_recording_keys()[1]; },
         "keys Cmd+A Cmd+Shift+F10"},
        {"keys nonsense F5 extra\n",
         [](const App& a) { return a.recording_keys[0] == App::default_recording_keys()[0] && a.recording_keys[1] == hotkeys::parse("F5"); },
         ""},
        {"recopts mic=0;micdev=USB%20Mic\n", [](const App& a) { return !a.rec_options.mic && a.rec_options.mic_device == "USB Mic"; },
         "recopts mic=0;sys=1;cam=0;campos=750,750;cursor=1;fps=30;count=1;micdev=USB Mic"},
        {"vsize Small\n", [](const App& a) { return a.video_size == VideoSize::Small; }, "vsize Small"},
        {"vsize small\n", [](const App& a) { return a.video_size == VideoSize::Original; }, "vsize Original"},
        {"savedefault last\n", [](const App& a) { return !a.save_default; }, "savedefault last"},
        {"capkey Cmd+Shift+A\ncapkey F3\n", [](const App& a) { return a.capkey == hotkeys::parse("Cmd+Shift+A"); },
         "capkey Cmd+Shift+A"},
        {"mackeys 1 \n", [](const App& a) { return a.mackeys; }, "mackeys 1"},
        {"\xFF\xFEtheme Dark\ntheme Dark\n", [](const App& a) { return a.theme == Theme::Auto; }, ""},  // not UTF-8
    };
    // A new platform and App for each case keep one text from influencing the next.
    for (const Case& c : cases) {
        test::FakePlatform platform;
        const App app = test::new_app(platform, c.text);
        EXPECT_TRUE(c.check(app)) << c.text;
        if (!c.written_line.empty()) {
            // The added newline ties the match to the end of a line, so "recent 5" cannot be
            // satisfied by "recent 50". The string copy is needed because a string_view cannot be
            // joined to a literal with +.
            EXPECT_NE(settings::format(app).find(std::string(c.written_line) + "\n"), std::string::npos)
                << c.text << "\n" << settings::format(app);
        }
    }
}

TEST(Settings, CrLfFileReadsLikeLf) {
    const std::string lf = "theme Dark\nrecent 5\nquick pen text\nfolder /tmp\npreset Video 1 - F4 Clip\nfav FF00FF00 2\n";
    std::string crlf;
    // Both branches of the conditional must have the same type, hence the one-character string for
    // ordinary characters.
    for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    test::FakePlatform a, b;
    // Comparing the formatted texts covers the settings format writes in one step. The folder and
    // the preset name matter most here: they are free text, so a carriage return left on the line
    // would survive into the output.
    EXPECT_EQ(settings::format(test::new_app(a, lf)), settings::format(test::new_app(b, crlf)));
}

TEST(Settings, SixPresetLinesKeepFive) {
    std::string text;
    // The names run from P0 to P5, so the dropped preset can be recognised by name.
    for (int i = 0; i < 6; ++i) text += "preset Picture 0 - - P" + std::to_string(i) + "\n";
    test::FakePlatform platform;
    const App app = test::new_app(platform, text);
    ASSERT_EQ(app.presets.size(), 5u);
    EXPECT_EQ(app.preset_key_slots.size(), 5u);
    // The first five lines are kept and the surplus one at the end is ignored, rather than pushing
    // out an older preset.
    EXPECT_EQ(settings::format(app).find("P5"), std::string::npos);
}

// Ctrl is turned into Cmd and Alt into Option, both in memory and in the file. The test makes no
// call to save: building the App is enough to rewrite the file when keys needed converting, and an
// unrelated line such as the theme has to survive that rewrite.
TEST(Settings, KeysWrittenWithCtrlAreRewrittenAtStartUp) {
    test::FakePlatform platform;
    const App app = test::new_app(platform, "keys Ctrl+Shift+F7 Ctrl+Alt+8\ntheme Dark\n");
    EXPECT_EQ(app.recording_keys[0], hotkeys::parse("Cmd+Shift+F7"));
    const std::string written = settings_file(platform);
    EXPECT_NE(written.find("keys Cmd+Shift+F7 Cmd+Option+8\n"), std::string::npos) << written;
    EXPECT_NE(written.find("theme Dark\n"), std::string::npos);
}

// Saving goes through a temporary file that is renamed over settings.txt, so a failure at the
// rename must leave the previous content untouched and no temporary behind.
TEST(Settings, FailedRenameLeavesTheOldFileWhole) {
    test::FakePlatform platform;
    App app = test::new_app(platform, "theme Dark\n");
    settings::save(app);
    const std::string before = settings_file(platform);
    app.theme = Theme::Light;
    // save_text takes the rename step as an argument, which lets the test make just that step
    // fail. The return type is spelled out so that the result of fail becomes a Result<void>.
    const auto failing = [](const fs::path&, const fs::path&) -> Result<void> { return fail("disk gone"); };
    EXPECT_FALSE(settings::save_text(app.support_dir, settings::format(app), failing));
    EXPECT_EQ(settings_file(platform), before);
    EXPECT_TRUE(test::temporaries(app.support_dir).empty());
    // An ordinary save afterwards must succeed, showing that the failed attempt blocks nothing and
    // that the new theme was still held in memory.
    settings::save(app);
    EXPECT_NE(settings_file(platform).find("theme Light\n"), std::string::npos);
}

TEST(Settings, Helpers) {
    // The first folder line wins. Spaces around the path are cut, but the one inside it belongs to
    // the path.
    EXPECT_EQ(settings::find_folder("x 1\nfolder  /a b \nfolder /c\n"), "/a b");
    EXPECT_EQ(settings::find_folder("folder \n"), std::nullopt);
    // The keyword has to match as a whole word, so "folders" is not read as "folder" with a path
    // after it.
    EXPECT_EQ(settings::find_folder("folders /a\n"), std::nullopt);
    // The color is hexadecimal and the width decimal, and both accept a leading plus. A short
    // color is not filled up with an opaque alpha: "+ff" is just 0xFF.
    EXPECT_EQ(settings::parse_style("+ff", "+3"), (MarkStyle{0xFF, 3}));
    EXPECT_FALSE(settings::parse_style("+", "3"));
    EXPECT_FALSE(settings::parse_style("-1", "3"));
    EXPECT_FALSE(settings::parse_style("ff", "0"));
    // Hexadecimal 100000000 is 2 to the power 32, one more than a 32-bit color can hold, so it is
    // refused instead of wrapping to 0.
    EXPECT_FALSE(settings::parse_style("100000000", "3"));
    EXPECT_EQ(settings::tool_word(Tool::Callout), "callout");
    EXPECT_EQ(settings::tool_word(Tool::Ellipse), "ellipse");
}

}  // namespace
