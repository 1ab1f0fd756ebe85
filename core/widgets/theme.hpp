// The user's choice of colours: follow the system, or always light or dark.
#pragma once

#include <cstdint>

enum class Theme : uint8_t { Auto = 0, Light = 1, Dark = 2 };
