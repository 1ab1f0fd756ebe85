// What every journey through the real program on the stand-in needs: the
// loop turned for a while or until something holds, a look at the App, and
// an end that leaves the process as the next test expects to find it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "core/app/app.hpp"
#include "mac/shell/pump.hpp"
#include "mac/shell/shell_state.hpp"

namespace shell_test {

// The length of the running recording so far, from the frames its capture
// took; -1 before its first frame or with no recording.
int64_t recorded_ms();

class ProgramTest : public ::testing::Test {
protected:
    // Ends the program, then gives back what lives as long as the process:
    // the hot keys (later tests find them free), the windows (later tests
    // find them off the screen), the queued events and the stand-in's set-up.
    static void end_program();

    static void pump_for(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) shell::pump_events(0.02);
    }

    // Turns the loop until the condition holds; a slow machine gets as long
    // as it needs, up to a bound that only a fault reaches.
    template <class F>
    static bool pump_until(F condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            shell::pump_events(0.02);
            if (condition()) return true;
        }
        return false;
    }

    template <class T, class F>
    static T from_app(F read) {
        T value{};
        shell::with_app([&](App& app, shell::MacPlatform&) { value = read(app); });
        return value;
    }
};

}  // namespace shell_test
