// Links the core with nothing but the recording fake of the platform: builds
// the App, feeds it one event of each kind it takes, and checks that it asked
// the platform for what it needs. Fails to link when the core reaches for
// anything platform-specific.
#include <cstdio>

#include "core/app/app.hpp"
#include "tests/support/fake_platform.hpp"

int main() {
    test::FakePlatform platform;
    platform.now = 42;
    StartupHooks hooks;
    hooks.start_threads = false;
    hooks.process = {};
    App app = App::create(platform, hooks);
    for (uint8_t kind = 0; kind <= 11; ++kind) {
        Event e = Event::of_kind(static_cast<EventKind>(kind));
        e.slot = 2;
        app.handle_event(platform, 2, std::move(e));
    }
    const bool ok = app.now == 42 && platform.count("support_dir") == 1 && platform.count("network") == 1;
    std::printf("%s\n", ok ? "core links and runs over the fake platform" : "unexpected platform calls");
    return ok ? 0 : 1;
}
