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

// A recording stopped by a full disk whose movie could not be joined yet:
// its segments wait for the next start. Ends the recording and tells the user
// on the main window.
void keep_recording_in_pieces(App& app, Platform& platform);

// A recording that a process ending mid-way left, joined at this start: into
// the library with its thumbnail. False (logged) when the library refused it.
bool add_recovered_recording(App& app, Platform& platform, const std::string& path, const Image& first_frame);
// Writes the thumbnail, from its first frame, of a recording of the library
// that has none.
void restore_thumbnail(App& app, Platform& platform, uint64_t id, const Image& first_frame);

// Tells once, on the main window, that `count` recordings were recovered.
void tell_recovered(App& app, Platform& platform, size_t count);

// A toast shown for 5 s that offers no action.
void tell_long(App& app, uint8_t window, std::string text);

// Opens the picture editor on the document, remembering whether it belongs to
// a library item and which, and shows window 1. False when the open
// picture's edits could not be written: they stay open instead.
bool open_editor(App& app, Platform& platform, EditDocument doc, bool in_library, uint64_t id);

}  // namespace app_shots
