// Building an App over the recording fake, with start-up hooks that record
// process starts and exits instead of performing them.
//
//     test::FakePlatform platform;
//     App app = test::new_app(platform, "theme Dark\n");   // written as settings.txt first
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.hpp"
#include "tests/support/fake_platform.hpp"

namespace test {

struct ProcessLog {
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    std::vector<int> exits;
};

// No threads; the given executable path (none by default); process starts and
// exits go to the log when one is given.
StartupHooks quiet_startup(std::optional<std::string> executable = std::nullopt, ProcessLog* log = nullptr);

// Writes the settings text (when not empty) into the platform's support folder
// and builds the App with quiet start-up hooks.
App new_app(FakePlatform& platform, std::string_view settings_text = {});

}  // namespace test
