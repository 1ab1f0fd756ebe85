// One-page PDF documents for "save as": the picture as one RGB image on a page
// of its own size (0.75 points per pixel), transparency laid onto white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/codec/img.hpp"

// The export module ("save as" and picture copy). Its natural name is a
// keyword, hence the longer one.
namespace exporter {

// The whole document; byte for byte the same for the same picture.
std::vector<uint8_t> write_pdf(const Image& image);

// Appends object number offsets.size() + 1, recording its offset.
void write_pdf_object(std::vector<size_t>& offsets, std::vector<uint8_t>& out, const std::string& dictionary,
                      std::optional<std::span<const uint8_t>> stream = std::nullopt);

}  // namespace exporter
