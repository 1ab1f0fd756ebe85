// The file formats a picture can be saved in.
#pragma once

#include <cstdint>

enum class SaveFormat : uint8_t { Png = 0, Jpg = 1, Pdf = 2, Webp = 3 };
