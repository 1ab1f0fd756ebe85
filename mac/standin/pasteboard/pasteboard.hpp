// The stand-in's AppKit pasteboard services: NSPasteboard, NSPasteboardItem
// and NSBitmapImageRep, and the dragging items that travel with a drag.
#pragma once

#include "mac/platform/types.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace standin::pasteboard {

void install_pasteboard();
void install_bitmap_rep();

// An autoreleased NSData with a copy of the bytes, and the bytes of an NSData.
id make_data(std::span<const uint8_t> bytes);
std::vector<uint8_t> bytes_of(id data);

}  // namespace standin::pasteboard
