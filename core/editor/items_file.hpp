// The ".items" file that keeps a library picture's edit beside its base
// picture: a header line, an optional crop line and one line per mark, with
// fields separated by single spaces. Reading is forgiving: a line that does
// not read is dropped and the others are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/geom.hpp"
#include "core/editor/editor_doc.hpp"
#include "core/editor/mark.hpp"


namespace items_file {

inline constexpr std::string_view header = "pamtelix-items 1";

// The whole file text of a document: its crop and marks (never its picture
// or its look), every line ended by a line feed. Never fails.
std::string write(const EditDocument& doc);

// What a file holds besides the picture.
struct Contents {
    std::vector<Mark> marks;
    std::optional<Rect> crop;
    PictureLook look;
};
// Reads a file's text; none when it is not UTF-8 or its header is wrong.
std::optional<Contents> read(std::string_view text);


// Field helpers.
std::string escape_text(std::string_view text);
std::string unescape_text(std::string_view text);
std::string write_float(float v);
std::optional<float> read_float(std::string_view field);
void write_points(std::string& out, std::span<const Point> points);
// Reads a point count and exactly that many pairs from fields[0..]; fields
// after the last pair are ignored.
std::optional<std::vector<Point>> read_points(std::span<const std::string_view> fields);
std::string encode_base64(std::span<const uint8_t> bytes);
// Decodes up to the first "="; none on any character outside the alphabet.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text);

}  // namespace items_file
