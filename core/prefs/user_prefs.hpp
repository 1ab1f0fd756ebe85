// The library's and the picture editor's preference records, kept in
// settings.txt.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/codec/save_format.hpp"
#include "core/prefs/quick.hpp"
#include "core/prefs/tool.hpp"

enum class LibrarySort : uint8_t { Newest = 0, Oldest = 1, Name = 2, Size = 3 };

struct LibPrefs {
    std::optional<int64_t> cleanup_day;  // local day number of the last cleanup check
    QuickTools quick = QuickTools::make_default();
    uint32_t recent = 20;  // 5, 10 or 20
    LibrarySort sort = LibrarySort::Newest;
    uint8_t clean = 0;  // 0 keep all, 1 30 days, 2 90 days, 3 one year
};

struct EditorPrefs {
    std::vector<MarkStyle> favorites;                     // at most six, no two equal
    std::array<std::optional<MarkStyle>, tool_count> styles;  // one per Tool
    SaveFormat save_format = SaveFormat::Png;
};
