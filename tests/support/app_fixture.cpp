#include "tests/support/app_fixture.hpp"

#include <fstream>

namespace test {

StartupHooks quiet_startup(std::optional<std::string> executable, ProcessLog* log) {
    StartupHooks hooks;
    hooks.start_threads = false;
    hooks.executable_path = [executable] { return executable; };
    hooks.start_process = [log](const std::string& program, const std::vector<std::string>& args) {
        if (log) log->started.emplace_back(program, args);
        return true;
    };
    hooks.exit_process = [log](int status) {
        if (log) log->exits.push_back(status);
    };
    return hooks;
}

App new_app(FakePlatform& platform, std::string_view settings_text) {
    if (!settings_text.empty()) {
        std::ofstream out(std::filesystem::path(platform.support) / "settings.txt", std::ios::binary);
        out << settings_text;
    }
    return App::create(platform, quiet_startup());
}

}  // namespace test
