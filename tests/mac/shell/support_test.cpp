/*
 * Checks where the shell keeps its support folder and log, and which leftover recordings it
 * removes at startup. The tests work on process-wide state, namely the HOME variable and the log's
 * folder and listener callbacks, so each puts back or clears what it set. Temporary directories
 * stand for the home, log and recordings folders.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "core/base/file_io.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/shell/empty_recordings.hpp"
#include "mac/shell/support.hpp"
#include "tests/support/test_paths.hpp"

namespace {

// Sets HOME for one test and puts the old value back.
class HomeSetting {
public:
    explicit HomeSetting(const char* value) {
        // The old value is copied before setenv runs, since setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv("HOME")) old_ = old;
        if (value) setenv("HOME", value, 1);
        else unsetenv("HOME");
    }
    ~HomeSetting() {
        if (old_) setenv("HOME", old_->c_str(), 1);
        else unsetenv("HOME");
    }

private:
    // Empty when HOME was not set at all, so the destructor unsets it again instead of leaving an
    // empty value.
    std::optional<std::string> old_;
};

TEST(ShellSupport, TheSupportFolderLivesUnderHomeAndIsMade) {
    test::TempDir home;
    // Declared after `home`, so HOME is put back before the TempDir object is destroyed.
    const HomeSetting setting(home.path().c_str());
    const std::string dir = shell::support_dir();
    EXPECT_EQ(dir, home.path().string() + "/Library/Application Support/Vorlanta");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST(ShellSupport, WithoutAUsableHomeTheHomeIsTmp) {
    {
        const HomeSetting setting(nullptr);
        EXPECT_EQ(shell::home_folder(), "/tmp");
    }
    {
        // The bytes FF and FE never occur in UTF-8, so a HOME that is set but not valid text also
        // falls back to /tmp.
        const HomeSetting setting("/home/\xff\xfe");
        EXPECT_EQ(shell::home_folder(), "/tmp");
    }
}

TEST(ShellLog, LinesAreAppendedToTheLogFileOfTheFolder) {
    test::TempDir dir;
    shell_log::set_folder([&] { return dir.path().string(); });
    EXPECT_TRUE(shell_log::write_line("first"));
    EXPECT_TRUE(shell_log::write_line("update: second"));
    const auto text = file_io::read_text(dir.path() / "vorlanta.log");
    // The callback refers to the local `dir`, so it is cleared before ASSERT_TRUE, which can leave
    // the test early.
    shell_log::set_folder({});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "first\nupdate: second\n");
}

TEST(ShellLog, AFolderThatCannotBeWrittenKeepsTheLineOnStandardError) {
    test::TempDir dir;
    std::vector<std::string> heard;
    shell_log::set_listener([&](std::string_view line) { heard.emplace_back(line); });
    // The parent folder `missing` does not exist, so the log file cannot be opened. The write
    // reports false, yet the listener still gets the line.
    shell_log::set_folder([&] { return (dir.path() / "missing" / "deeper").string(); });
    EXPECT_FALSE(shell_log::write_line("still heard"));
    shell_log::set_folder({});
    shell_log::set_listener({});
    EXPECT_EQ(heard, std::vector<std::string>{"still heard"});
}

TEST(ShellStartup, EmptyRecordingsOlderThanAMinuteAreRemoved) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    // One clock reading serves both the file ages and the call, so 120 and 30 seconds stay exact
    // however slowly the test runs.
    const auto now = fs::file_time_type::clock::now();
    const auto make = [&](const std::string& name, const std::string& content, std::chrono::seconds age) {
        std::ofstream(dir.path() / name) << content;
        // Set after the temporary stream has closed, because writing the file would renew its
        // time.
        fs::last_write_time(dir.path() / name, now - age);
    };
    make("Recording-1.mp4", "", std::chrono::seconds(120));       // goes
    make("Recording-2.mp4", "", std::chrono::seconds(30));        // too new
    make("Recording-3.mp4", "data", std::chrono::seconds(120));   // has content
    make("Recording-4.gif", "", std::chrono::seconds(120));       // not a movie
    make("Other-5.mp4", "", std::chrono::seconds(120));           // another name
    fs::create_directory(dir.path() / "Recording-6.mp4");         // a folder
    shell::remove_empty_recordings(dir.path(), now);
    EXPECT_FALSE(fs::exists(dir.path() / "Recording-1.mp4"));
    for (const char* kept : {"Recording-2.mp4", "Recording-3.mp4", "Recording-4.gif", "Other-5.mp4", "Recording-6.mp4"}) {
        EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
    }
    shell::remove_empty_recordings(dir.path() / "missing", now);  // nothing to do, no failure
}

}  // namespace
