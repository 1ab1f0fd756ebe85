// Painting of the video editor window (window 1 while a video is open): the
// preview with the edits and their handles, the time bar, the hint or time
// line, the buttons, the Size menu, the saving veil and the join picker.
// The title bar and the toast are painted over it by the window drawing.
#pragma once

#include "core/codec/img.hpp"
#include "core/library/library.hpp"
#include "core/video/video_clips.hpp"
#include "core/video/video_session.hpp"
#include "core/widgets/palette.hpp"

namespace ui::video_draw {

// Paints the whole frame; the session's preview cache is refreshed when the
// edit, the playhead or the picture changed.
void draw_video_editor(Image& frame, VideoSession& session, video_clips::JoinPick* picker, const Library& library,
                       float scale, const Palette& palette);

// "m:ss.t" of a time in ms.
std::string time_text(uint32_t ms);

}  // namespace ui::video_draw
