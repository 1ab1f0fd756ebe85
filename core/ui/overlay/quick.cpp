/*
 * Keeps a short ordered list of distinct tools in a fixed array, where only the first n entries
 * count and the rest are filler.
 */
#include "core/ui/overlay/quick.hpp"

#include <algorithm>

QuickTools QuickTools::make_default() {
    QuickTools q;
    for (const Tool t : {Tool::Arrow, Tool::Box, Tool::Text, Tool::Step, Tool::Blur}) q.add(t);
    return q;
}

bool QuickTools::contains(Tool tool) const {
    return std::find(list.begin(), list.begin() + std::min<uint32_t>(n, 8), tool) != list.begin() + std::min<uint32_t>(n, 8);
}

bool QuickTools::add(Tool tool) {
    if (n >= list.size() || contains(tool)) return false;
    list[n++] = tool;
    return true;
}

bool operator==(const QuickTools& a, const QuickTools& b) {
    // Order matters: the same tools added in another sequence compare unequal.
    return a.n == b.n && std::equal(a.list.begin(), a.list.begin() + std::min<uint32_t>(a.n, 8), b.list.begin());
}
