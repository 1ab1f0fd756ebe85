// The stand-in for the system's script tool, for programs that ask another
// process what is on the clipboard. It answers the one script
// `-e "clipboard info"` from the general pasteboard that the stand-in keeps
// in its folder, in the tool's own format; any other script is an error.
#include "mac/standin/pasteboard/store.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::string_view trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string script;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-e" && i + 1 < argc) {
            if (!script.empty()) script.push_back('\n');
            script += argv[++i];
        } else {
            std::fprintf(stderr, "osascript: only -e scripts are understood here, not %s\n", argv[i]);
            return 1;
        }
    }
    if (trimmed(script) != "clipboard info") {
        std::fprintf(stderr, "osascript: this stand-in answers only \"clipboard info\"\n");
        return 1;
    }
    const auto contents = standin::pasteboard::load_general();
    const std::string info = contents ? standin::pasteboard::clipboard_info(*contents) : std::string();
    std::printf("%s\n", info.c_str());
    return 0;
}
