/*
 * Measures the running recording from its frame tally and tears the program down between tests;
 * finishing comes before the state is dropped, and the process-wide leftovers are cleared last.
 */
#include "tests/mac/shell/program_fixture.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/platform/objc.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/hotkeys.hpp"
#include "mac/shell/recording.hpp"
#include "mac/shell/windows.hpp"
#include "mac/standin/control.hpp"

namespace shell_test {

int64_t recorded_ms() {
    int64_t span = -1;
    shell::with_state([&](shell::MacPlatform& p) {
        if (const auto tally = p.recording ? p.recording->frame_tally() : nullptr) {
            // A negative last time means no frame yet, so nothing is subtracted; a first frame at
            // 40 and a last at 1540 give 1500.
            const int64_t last = tally->last_ms.load();
            span = last < 0 ? -1 : last - tally->first_ms.load();
        }
    });
    return span;
}

void ProgramTest::end_program() {
    shell::finish();
    shell::set_state(nullptr);
    for (uint32_t id = 1; id <= 8; ++id) shell::hotkeys::unregister(id);
    for (uint8_t slot = 0; slot < 5; ++slot) {
        objc::send<void>(shell::window_of(slot), objc::selector("orderOut:"), static_cast<id>(nullptr));
    }
    while (shell::take_event()) {
    }
    (void)standin::control::configure("");
}

}  // namespace shell_test
