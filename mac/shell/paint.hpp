// The core paints a window into its frame buffer.
#pragma once

#include <cstdint>

#include "core/app/app.hpp"
#include "mac/shell/shell_state.hpp"

namespace shell {

void paint_window(App& app, uint8_t slot, FrameSlot& frame);

}  // namespace shell
