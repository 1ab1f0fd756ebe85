// The general pasteboard: pictures (PNG and TIFF, with the file's URL), text
// and files; and the drag of files out of a window.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/platform.hpp"
#include "mac/platform/types.hpp"

namespace pasteboard {

id general();

// A picture, then a file, then text; none when nothing usable is there.
std::optional<ClipboardData> read();

// The PNG bytes of the picture on the pasteboard (PNG, else TIFF made PNG).
std::optional<std::vector<uint8_t>> read_image();

bool write_text(std::string_view text);

// PNG, TIFF when it can be made, and the file's URL when a path is given;
// true when every type offered was taken.
bool write_image(std::span<const uint8_t> png, const std::optional<std::string>& path);

// The files as file URLs; false for an empty list or a refusal.
bool write_files(const std::vector<std::string>& paths);

// Starts a drag of the files from the main window when it is key, else from
// the editor.
void drag_files_out(const std::vector<std::string>& paths);

// The drop of file URLs onto a view: posts a pointer move and the drop for
// its slot; false when nothing usable was dropped.
bool take_drop(id view, id dragging_info);

}  // namespace pasteboard
