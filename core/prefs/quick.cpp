/*
 * Keeps a short ordered list of distinct tools in a fixed array and applies settings toggles to it
 * and to two other preferences. The first n entries are the list; whatever lies behind them is
 * ignored.
 */
#include "core/prefs/quick.hpp"

#include <algorithm>

#include "core/prefs/user_prefs.hpp"

QuickTools QuickTools::make_default() {
    QuickTools q;
    for (const Tool t : {Tool::Arrow, Tool::Box, Tool::Text, Tool::Step, Tool::Blur}) q.add(t);
    return q;
}

bool QuickTools::contains(Tool tool) const {
    // Capping n at 8 keeps the search inside the array even if the public count is larger.
    return std::find(list.begin(), list.begin() + std::min<uint32_t>(n, 8), tool) != list.begin() + std::min<uint32_t>(n, 8);
}

bool QuickTools::add(Tool tool) {
    if (n >= list.size() || contains(tool)) return false;
    list[n++] = tool;
    return true;
}

bool operator==(const QuickTools& a, const QuickTools& b) {
    // Order matters, but leftovers behind the count do not.
    return a.n == b.n && std::equal(a.list.begin(), a.list.begin() + std::min<uint32_t>(a.n, 8), b.list.begin());
}

bool QuickTools::remove(Tool tool) {
    const uint32_t count = std::min<uint32_t>(n, 8);
    const auto end = list.begin() + count;
    const auto it = std::find(list.begin(), end, tool);
    if (it == end) return false;
    // Removing B from A B C gives A C; the old C stays behind the new count.
    std::copy(it + 1, end, it);
    n = count - 1;
    return true;
}

namespace quick_tools {

bool toggle_option(LibPrefs& prefs, uint32_t id) {
    // The settings rows in their order on screen.
    static constexpr std::array<Tool, 8> rows = {Tool::Box,    Tool::Arrow, Tool::Callout, Tool::Pen,
                                                 Tool::Marker, Tool::Text,  Tool::Step,    Tool::Blur};
    if (id == 23) {
        prefs.clean = static_cast<uint8_t>(prefs.clean >= 3 ? 0 : prefs.clean + 1);
        return true;
    }
    if (id == 31) {
        // Steps 5, 10, 20 and back to 5; another value becomes 10.
        prefs.recent = prefs.recent == 5 ? 10 : prefs.recent == 10 ? 20 : prefs.recent == 20 ? 5 : 10;
        return true;
    }
    if (id >= 50 && id <= 57) {
        const Tool tool = rows[id - 50];
        // A failed remove means the tool was absent, so it is added; on a full list nothing
        // changes, yet the id still counts as handled.
        if (!prefs.quick.remove(tool)) prefs.quick.add(tool);
        return true;
    }
    return false;
}

}  // namespace quick_tools
