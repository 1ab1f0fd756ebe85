// The quick note: the overlay's quick marks, drawn with the editor's tools over
// the selected part of the frozen screen.
#pragma once

#include <string_view>

#include "core/ui/overlay/overlay.hpp"

namespace note {

// Starts a quick mark at the pointer, making the note first when needed.
OverlayAction start_mark(OverlayState& state);
void drag(OverlayState& state, bool shift, float x, float y);
OverlayAction release(OverlayState& state, float x, float y);
// A key while a text mark is being typed.
OverlayAction typing_key(OverlayState& state, const Key& key, Mods mods);
OverlayAction type(OverlayState& state, std::string_view text);
// Grows a new mark so that it keeps its look on a display with a larger scale.
void adapt_to_display(Mark& mark, float k, Point p);

}  // namespace note
