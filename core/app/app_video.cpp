#include "core/app/app_video.hpp"

namespace app_video {

// The video editor is not part of this build yet: nothing opens, and callers
// fall back to showing the file.
bool open_video(App&, Platform&, uint64_t) { return false; }

}  // namespace app_video
