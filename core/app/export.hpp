// "Save as" and picture copy: the two editor actions that turn the picture
// being edited into bytes for the outside world.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/codec/save_format.hpp"

struct App;
class Platform;

// The module's natural name is a keyword, hence the longer one.
namespace exporter {

// One row of the save menu.
struct FormatRow {
    std::string_view name;  // display name
    SaveFormat format;
    uint8_t icon;  // 57 a picture, 58 a page with a folded corner
    std::string_view caption;
};

inline constexpr std::array<FormatRow, 4> format_rows{{
    {"PNG", SaveFormat::Png, 57, "Sharp picture, see-through kept"},
    {"JPG", SaveFormat::Jpg, 57, "Small file for photos"},
    {"PDF", SaveFormat::Pdf, 58, "One page document"},
    {"WebP", SaveFormat::Webp, 57, "Small sharp file for the web"},
}};

// Any value outside the table counts as PNG.
SaveFormat format_from_byte(uint8_t value);
std::string_view extension(SaveFormat format);
std::string_view display_name(SaveFormat format);

// Stores the edit in the library, then writes the finished picture in the
// format beside the item's picture and shows it in the Finder. The outcome is
// the toast in window 1.
void save_as(App& app, Platform& platform, uint8_t format);

// Puts the finished picture on the clipboard as PNG, or with `area` on and a
// mark selected only the part of the canvas under that mark, whose mark is
// then remembered for a later paste.
void copy_picture(App& app, Platform& platform, bool area);

}  // namespace exporter
