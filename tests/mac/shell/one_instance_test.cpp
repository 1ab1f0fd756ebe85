// A second start of the program on the same support folder hands over to
// the running copy, which shows its main window again, and ends; once the
// running copy is gone, a start runs as usual.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "mac/bridge/bridge.hpp"
#include "mac/platform/objc.hpp"
#include "mac/shell/hotkeys.hpp"
#include "mac/shell/one_instance.hpp"
#include "mac/shell/pump.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/support.hpp"
#include "mac/shell/windows.hpp"
#include "mac/standin/control.hpp"
#include "tests/mac/shell/program_fixture.hpp"
#include "tests/support/test_paths.hpp"

namespace {

class OneInstance : public shell_test::ProgramTest {
protected:
    void SetUp() override {
        standin::control::use_home(home_.path().string());
        setenv("VORLANTA_STANDIN_DIR", system_.path().c_str(), 1);
        ASSERT_TRUE(standin::control::configure("displays=1440x900@2"));
    }
    void TearDown() override { end_program(); }

    // A later start in a process of its own: its exit status is 0 when it
    // handed over and ended, 1 when it would start (then it goes no further).
    static int later_start(bool whole_launch) {
        const std::string folder = shell::support_dir();
        const pid_t child = fork();
        if (child == 0) {
            _exit((whole_launch ? shell::launch() : shell::one_instance::take_or_hand_over(folder)) ? 1 : 0);
        }
        int status = -1;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test::TempDir home_;
    test::TempDir system_;
};

TEST_F(OneInstance, ALaterStartShowsTheRunningCopysMainWindowAndEnds) {
    ASSERT_TRUE(shell::launch());
    shell::pump_events(0.05);
    ASSERT_TRUE(shell::is_window_visible(2));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        objc::send<void>(shell::window_of(2), objc::selector("orderOut:"), static_cast<id>(nullptr));
        ASSERT_FALSE(shell::is_window_visible(2));
        EXPECT_EQ(later_start(true), 0);
        EXPECT_TRUE(pump_until([] { return shell::is_window_visible(2); }));
    }

    // Ended, the copy leaves the folder to the next start.
    shell::finish();
    shell::set_state(nullptr);
    shell::one_instance::release();
    EXPECT_EQ(later_start(false), 1);
}

}  // namespace
