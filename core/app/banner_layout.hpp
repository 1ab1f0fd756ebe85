// Where a window's toast goes: the pill at the bottom centre and, when the
// toast offers an action, the button area at its right end.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/geom.hpp"

struct App;
struct Toast;

namespace screens {

struct ToastBanner {
    Rect rect;
    std::optional<Rect> button;
};

// The label of the toast's action button, first that applies; empty for none.
std::string_view toast_action_label(const Toast& toast);

// None unless the App's toast belongs to the window.
std::optional<ToastBanner> toast_banner(const App& app, uint8_t slot);

}  // namespace screens
