/*
 * Formats a rectangle's four fields as one line of text.
 */
#include "core/base/geom.hpp"

std::string to_debug_text(const Rect& r) {
    return fmt::format("Rect {{ x: {}, y: {}, w: {}, h: {} }}", r.x, r.y, r.w, r.h);
}
