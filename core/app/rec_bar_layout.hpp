// The buttons of the recording control bar (window 3), right-aligned in its
// top strip, and the "Turn on" button below them when the microphone is blocked.
#pragma once

#include <vector>

#include "core/widgets/labeled_rect.hpp"

struct RecBarState;

namespace screens {

// Ids: 1 pause/resume, 2 stop, 3 discard, 5 camera, 4 microphone, 6 "Turn on";
// listed in that order, the last three only when present.
std::vector<LabeledRect> rec_bar_buttons(const RecBarState& bar);

}  // namespace screens
