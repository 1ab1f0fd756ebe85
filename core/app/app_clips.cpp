// Clip actions of the video editor that end in the App's library.
#include "core/app/app_clips.hpp"

#include <algorithm>

#include "core/app/app.hpp"
#include "core/codec/png.hpp"
#include "core/library/lib_files.hpp"
#include "core/video/video_clips.hpp"

namespace video_clips {

void save_frame_picture(App& app, const std::optional<Image>& frame, const VideoEdit& edit, uint32_t playhead_ms) {
    if (!frame) {
        app.set_toast(window_slot::editor, "Could not save");
        return;
    }
    const Image picture = VideoEdit::render_frame(edit, *frame, playhead_ms);
    const std::vector<uint8_t> png = png::encode(picture);
    const auto id = static_cast<uint64_t>(std::max<int64_t>(app.wall_clock_ms(), 0));
    const auto added =
        library::add_picture(app.library, png, picture.width, picture.height, frame_title(edit, playhead_ms), id);
    app.set_toast(window_slot::editor, added ? "Photo saved" : "Could not save");
}

}  // namespace video_clips
