// Copy text and hide info, run for the open picture editor.
#pragma once

#include "core/editor/ocr.hpp"

struct App;
class Platform;

namespace ocr {

// With `run` false: only the toast "Reading" and a redraw of the editor.
// With `run` true: recognises the open picture's base picture and carries the
// action out, ending with a toast in the editor window; nothing at all when
// no picture editor is open.
void run_text_action(App& app, Platform& platform, TextAction action, bool run);

}  // namespace ocr
