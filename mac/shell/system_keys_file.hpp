// The file that remembers the system screenshot keys' states from before the
// program took them over ("mackeys-was" in the support folder), so that they
// can be given back, also by the next start after a crash.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::hotkeys {

// One line per system key in the fixed order: the symbolic number, a blank,
// "1" (enabled) or "0", a line feed.
std::string format_system_keys(const std::array<bool, 5>& enabled);

// The (number, enabled) pairs of the file's readable lines, in order.
// Unreadable lines are skipped, and so are numbers other than the five system
// keys' and a key's lines after its first; a line enables its key only when
// it is exactly the number, one blank and "1".
std::vector<std::pair<int32_t, bool>> parse_system_keys(std::string_view text);

}  // namespace shell::hotkeys
