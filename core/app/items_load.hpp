// Opening a library item from its files.
#pragma once

#include <cstdint>

struct App;
class Platform;

namespace items_file {

// Opens a library item: a recording in the video editor (else shown in the
// Finder), a picture with its edit in the picture editor, or the plain
// picture when its edit files are missing or unusable. Silent on failure.
void load(App& app, Platform& platform, uint64_t id);

}  // namespace items_file
