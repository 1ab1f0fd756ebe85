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

#include "core/app/app.hpp"
#include "tests/support/fake_platform.hpp"

namespace test {

struct ProcessStart {
    std::string program;
    std::vector<std::string> args;
    process::Env env;
    friend bool operator==(const ProcessStart&, const ProcessStart&) = default;
};

struct ProcessLog {
    std::vector<ProcessStart> started;
    std::vector<int> exits;
};

// No threads; the given executable path (none by default), the arguments
// {"--from-test"} and a well-formed update key; process starts and exits are
// recorded in the log (when one is given) instead of performed.
StartupHooks quiet_startup(std::optional<std::string> executable = std::nullopt, ProcessLog* log = nullptr);

// Writes the settings text (when not empty) into the platform's support folder
// and builds the App with quiet start-up hooks.
App new_app(FakePlatform& platform, std::string_view settings_text = {});

}  // namespace test
