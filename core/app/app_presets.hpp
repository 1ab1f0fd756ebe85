// Starting a preset's capture.
#pragma once

#include <cstddef>

struct App;
class Platform;

namespace presets {

// The notice under a key field whose chord another action already has.
inline constexpr const char* key_taken = "That key is taken";

// Arms the delayed capture of preset `index`; nothing while a recording, the
// overlay or the recording countdown is on, or for an index past the presets.
void run(App& app, Platform& platform, size_t index);

// Back to the list of presets in the main window, none of them open and
// nothing being typed or listened for.
void show_list(App& app, Platform& platform);

}  // namespace presets
