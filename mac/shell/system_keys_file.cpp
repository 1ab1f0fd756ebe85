/*
 * Writes and reads back the on/off states of the system keys as short text lines. Both directions
 * rely on kSystemKeys: writing takes its order, reading uses it to filter the numbers.
 */
#include "mac/shell/system_keys_file.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "mac/shell/keys.hpp"

namespace shell::hotkeys {

std::string format_system_keys(const std::array<bool, 5>& enabled) {
    std::string out;
    for (size_t i = 0; i < 5; ++i) out += fmt::format("{} {}\n", kSystemKeys[i].symbolic, enabled[i] ? 1 : 0);
    return out;
}

std::vector<std::pair<int32_t, bool>> parse_system_keys(std::string_view text) {
    std::vector<std::pair<int32_t, bool>> out;
    size_t start = 0;
    // The bound includes text.size(), so a last line without a line feed is read too; after a
    // final line feed this gives one empty line, which is skipped for having no blank.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t blank = line.find(' ');
        if (blank == std::string_view::npos) continue;
        const auto number = text::parse_signed<int32_t>(line.substr(0, blank));
        if (!number) continue;
        // The file decides which of the system's keys get switched: only the
        // five this program switches off are taken, each once, from its first line.
        const auto ours = std::ranges::find(kSystemKeys, *number, &SystemKey::symbolic);
        const bool seen = std::ranges::find(out, *number, &std::pair<int32_t, bool>::first) != out.end();
        if (ours == std::end(kSystemKeys) || seen) continue;
        // The compared part starts with the blank itself, so " 10" or two blanks before the 1
        // still record the key, but as disabled.
        out.emplace_back(*number, line.substr(blank) == " 1");
    }
    return out;
}

}  // namespace shell::hotkeys
