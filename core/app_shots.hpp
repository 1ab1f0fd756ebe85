// What happens with a picture after a capture or when a library item opens.
#pragma once

#include <cstdint>

#include "core/editor_doc.hpp"

struct App;
class Platform;

namespace app_shots {

// Opens the picture editor on the document, remembering whether it belongs to
// a library item and which, and shows window 1.
void open_editor(App& app, Platform& platform, EditDocument doc, bool in_library, uint64_t id);

}  // namespace app_shots
