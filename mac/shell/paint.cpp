#include "mac/shell/paint.hpp"

#include <utility>

#include "core/app/draw_window.hpp"

namespace shell {

void paint_window(App& app, uint8_t slot, FrameSlot& frame) {
    // The buffer moves into a picture for the core to draw in and back, so a
    // repaint of a large window costs no copy.
    Image picture;
    picture.pixels = std::move(frame.pixels);
    picture.width = frame.width;
    picture.height = frame.height;
    screens::draw_window(app, slot, picture);
    if (picture.width == frame.width && picture.height == frame.height &&
        picture.pixels.size() == size_t{frame.width} * frame.height) {
        frame.pixels = std::move(picture.pixels);
    } else {
        frame.pixels.assign(size_t{frame.width} * frame.height, 0);
    }
}

}  // namespace shell
