// The stand-in home. A program on the stand-in sees, as HOME, a folder of its
// own instead of the user's real home, the way a sandboxed application sees
// its container: its support folder ("Library/Application Support/...") and
// everything else it keeps under HOME land there, never in the user's files.
// The folder is named at load time, before the program's main reads HOME.
#include "mac/standin/control.hpp"

#include <cstdlib>
#include <string>

namespace standin {
namespace {

std::string default_home() {
    if (const char* named = std::getenv("VORLANTA_STANDIN_HOME"); named != nullptr && *named != '\0') {
        return named;
    }
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        data = xdg;
    } else if (const char* real = std::getenv("HOME"); real != nullptr && *real == '/') {
        data = std::string(real) + "/.local/share";
    } else {
        data = "/tmp";
    }
    return data + "/vorlanta/standin-home";
}

// Children (a relaunch) inherit both variables and so the same home.
__attribute__((constructor)) void enter_standin_home() { control::use_home(default_home()); }

}  // namespace

namespace control {

std::string home() {
    const char* home = std::getenv("HOME");
    return home == nullptr ? std::string() : std::string(home);
}

void use_home(const std::string& path) {
    setenv("VORLANTA_STANDIN_HOME", path.c_str(), 1);
    setenv("HOME", path.c_str(), 1);
}

}  // namespace control
}  // namespace standin
