// The main thread's state of the shell: the core's App with the MacPlatform
// beside it, borrowed for one piece of work at a time; the frame buffers of
// the five window slots; the quit flag; and the few hooks the self-test reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app.hpp"
#include "core/codec/img.hpp"
#include "mac/shell/mac_platform.hpp"

namespace shell {

struct ShellPair {
    MacPlatform platform;
    App app;
};

// Puts the pair in place (dropping one that was there) or empties the state.
void set_state(std::unique_ptr<ShellPair> pair);

// Runs the work on the App and the platform inside an autorelease pool when
// start-up has finished; does nothing before. The state is borrowed for the
// length of the call: borrowing it again inside is a programming error and
// ends the program.
void with_app(const std::function<void(App&, MacPlatform&)>& work);

// The same for work that needs only the platform.
void with_state(const std::function<void(MacPlatform&)>& work);

// Whether the App exists and nobody borrows it at this moment.
bool state_available();

// One window's frame buffer, 0xAARRGGBB, row-major.
struct FrameSlot {
    PixelVector pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The frame buffers of slots 0 to 4; null after the thread's storage is gone.
std::array<FrameSlot, 5>* frame_slots();

bool quit_requested();
void request_quit();
// A new start-up begins with the flag clear.
void clear_quit();

// What the self-test watches of the step.
struct TestHooks {
    uint64_t key_presses = 0;
    uint64_t pointer_presses = 0;
    uint64_t pointer_releases = 0;
    std::function<void(float dy)> scroll;  // wheel events of slot 4
    std::string last_capture;              // "{w}x{h}" after a scrolling capture, or a recording's path
};
TestHooks& test_hooks();

}  // namespace shell
