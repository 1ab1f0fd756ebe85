// The quick tools of the capture overlay: up to eight editor tools, no tool twice.
#pragma once

#include <array>
#include <cstdint>

#include "core/prefs/tool.hpp"

struct QuickTools {
    std::array<Tool, 8> list{};
    uint32_t n = 0;

    // Arrow, Box, Text, Step, Blur.
    static QuickTools make_default();

    bool contains(Tool tool) const;
    // Appends a tool that is not in the list yet; false when it is or the list is full.
    bool add(Tool tool);
    // Takes a tool out, later ones moving up; false when it was not in the list.
    bool remove(Tool tool);

    friend bool operator==(const QuickTools& a, const QuickTools& b);
};

struct LibPrefs;

namespace quick_tools {
// Applies the settings toggle that `id` stands for: 23 the library retention,
// 31 the number of recent captures, 50 to 57 one quick tool in or out. False
// for every other id.
bool toggle_option(LibPrefs& prefs, uint32_t id);
}  // namespace quick_tools
