/*
 * Builds an App for tests by filling the start-up hooks with lambdas that record or return fixed
 * values, and by writing any settings before the App is created.
 */
#include "tests/support/app_fixture.hpp"

#include <fstream>

namespace test {

StartupHooks quiet_startup(std::optional<std::string> executable, ProcessLog* log) {
    StartupHooks hooks;
    hooks.start_threads = false;
    hooks.update_public_key = std::string(64, 'a');
    hooks.process.executable_path = [executable] { return executable; };
    hooks.process.arguments = [] { return std::vector<std::string>{"--from-test"}; };
    // The hooks keep the bare log pointer, so the log must outlive them. Returning true makes each
    // start look successful to the caller.
    hooks.process.start = [log](const std::string& program, const std::vector<std::string>& args,
                                const process::Env& env) {
        if (log) log->started.push_back({program, args, env});
        return true;
    };
    hooks.process.exit = [log](int status) {
        if (log) log->exits.push_back(status);
    };
    return hooks;
}

App new_app(FakePlatform& platform, std::string_view settings_text) {
    if (!settings_text.empty()) {
        // The inner scope closes the file, so its text is on disk before App::create runs.
        std::ofstream out(std::filesystem::path(platform.support) / "settings.txt", std::ios::binary);
        out << settings_text;
    }
    return App::create(platform, quiet_startup());
}

}  // namespace test
