// The quick tools of the capture overlay: up to eight editor tools, no tool twice.
#pragma once

#include <array>
#include <cstdint>

#include "core/editor.hpp"

struct QuickTools {
    std::array<Tool, 8> list{};
    uint32_t n = 0;

    // Arrow, Box, Text, Step, Blur.
    static QuickTools make_default();

    bool contains(Tool tool) const;
    // Appends a tool that is not in the list yet; false when it is or the list is full.
    bool add(Tool tool);

    friend bool operator==(const QuickTools& a, const QuickTools& b);
};
