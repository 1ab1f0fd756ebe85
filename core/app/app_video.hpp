// The open video or GIF editor and its one running file job.
#pragma once

#include <cstdint>
#include <string>

// The App reads the fields below; the video editor owns the rest.
struct VideoSession {
    uint64_t item_id = 0;
    std::string path;
    uint32_t playhead_ms = 0;
    bool playing = false;
};

struct ClipJob {};

struct App;
class Platform;

namespace app_video {
// Opens a library recording in the video editor; true when it opened.
bool open_video(App& app, Platform& platform, uint64_t id);
}  // namespace app_video
