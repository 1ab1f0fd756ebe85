// What happens with a picture or recording after a capture, the timed shots,
// and the opening of the picture editor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "core/editor/editor_doc.hpp"
#include "core/platform/event.hpp"

struct App;
class Platform;

// A window on the frozen screen, as the shell lists them.
struct ScreenWindow {
    std::string name;
    Rect rect;
};

namespace app_shots {

// The screen is frozen: take the timed shot that is due, or open the capture
// overlay on the still picture.
void begin_capture(App& app, Platform& platform, CaptureKind kind, Image screen, std::vector<ScreenWindow> windows);

// A finished picture: into the library, onto the clipboard and into the editor.
void keep_picture(App& app, Platform& platform, Image picture);

// A finished recording: into the library and the video editor, or thrown
// away when the user asked for that.
void keep_recording(App& app, Platform& platform, const std::string& path, Image first_frame);

// Opens the picture editor on the document, remembering whether it belongs to
// a library item and which, and shows window 1. False when the open
// picture's edits could not be written: they stay open instead.
bool open_editor(App& app, Platform& platform, EditDocument doc, bool in_library, uint64_t id);

}  // namespace app_shots
