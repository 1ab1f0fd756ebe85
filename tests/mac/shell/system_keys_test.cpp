// The saved states of the system's screenshot keys, through the stand-in's
// private framework: what a damaged or planted file may switch, and how the
// file is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mac/platform/skylight.hpp"
#include "mac/shell/hotkeys.hpp"
#include "mac/shell/support.hpp"
#include "mac/standin/control.hpp"
#include "mac/standin/skylight/skylight.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

class ShellSystemKeys : public ::testing::Test {
protected:
    void SetUp() override {
        standin::control::use_home(home_.path().string());
        setenv("VORLANTA_STANDIN_DIR", system_.path().c_str(), 1);
        ASSERT_TRUE(standin::control::configure("skylight=1"));
        fs::create_directories(support());
    }
    void TearDown() override {
        shell::hotkeys::register_system_replacements(false);
        (void)standin::control::configure("");
        unsetenv("VORLANTA_STANDIN_DIR");
    }
    fs::path support() const { return home_.path() / "Library/Application Support/Vorlanta"; }
    static bool enabled(int32_t key) {
        const auto is_enabled =
            reinterpret_cast<CGSIsSymbolicHotKeyEnabledFn>(standin::skylight::symbol(kCGSIsSymbolicHotKeyEnabledName));
        return is_enabled(key);
    }
    test::TempDir home_, system_;
};

TEST_F(ShellSystemKeys, RestoringSwitchesOnlyTheProgramsOwnKeys) {
    // 64 is another of the system's keys; the second line for 30 would undo
    // the state the first one recorded.
    std::ofstream(support() / "mackeys-was") << "28 0\n64 0\n-1 0\n30 0\n30 1\n";
    shell::hotkeys::restore_system_keys();
    EXPECT_FALSE(enabled(28));
    EXPECT_FALSE(enabled(30));
    EXPECT_TRUE(enabled(64));
    EXPECT_TRUE(enabled(-1));
    EXPECT_FALSE(fs::exists(fs::symlink_status(support() / "mackeys-was")));
}

}  // namespace
