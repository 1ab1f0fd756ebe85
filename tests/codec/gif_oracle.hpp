// giflib as the reference decoder, with a small compositor that applies
// transparency and the disposal methods the way a viewer shows the frames.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/codec/img.hpp"

namespace gif_oracle {

struct Frame {
    Image image;  // the whole canvas after the frame, 0xAARRGGBB
    uint16_t delay = 0;
};

// Every frame of the file as giflib decodes it, composed; none when giflib
// refuses the file.
std::optional<std::vector<Frame>> decode(std::span<const uint8_t> bytes);

// A frame to write with giflib, for files our writer never makes.
struct SourceFrame {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> indices;  // w * h, row by row
    std::vector<uint32_t> colors;  // local table (0x00RRGGBB); empty for none
    int transparent = -1;
    int disposal = 0;
    uint16_t delay = 0;
    bool interlaced = false;
};

// A file written by giflib with a global table and the given frames.
std::vector<uint8_t> encode(uint32_t width, uint32_t height, const std::vector<uint32_t>& global_colors,
                            const std::vector<SourceFrame>& frames);

}  // namespace gif_oracle
