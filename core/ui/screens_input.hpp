// Layouts that the window handlers hit-test: the toast banner, the recording
// bar, the editor's recent-captures strip and the Keys screen.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/geom.hpp"
#include "core/widgets/labeled_rect.hpp"

namespace screens {

// What the banner of one window needs to know about the toast.
struct BannerInput {
    std::string_view text;
    bool undo = false;
    bool download = false;   // a new version is ready
    bool disk_full = false;  // offers to free up space
    bool retry = false;      // offers to try again
    uint32_t width = 0;  // the window in pixels
    uint32_t height = 0;
    float scale = 1.0f;
    bool editor_window = false;  // slot 1 keeps the banner above its bottom bar
    bool item_selected = false;  // a library item is selected: above the item menu
};

struct BannerLayout {
    Rect rect;
    std::optional<Rect> button;
    std::string_view button_label;
};

BannerLayout layout_banner(const BannerInput& input);

// One row of the recent-captures strip.
struct RecentRow {
    uint64_t id = 0;
    Rect rect;
    friend bool operator==(const RecentRow&, const RecentRow&) = default;
};

std::vector<RecentRow> layout_recent_rows(int32_t scroll, Rect area, std::span<const uint64_t> ids, float scale);
std::pair<bool, uint64_t> hit_recent_row(int32_t scroll, Rect area, std::span<const uint64_t> ids, float scale,
                                         float x, float y);
int32_t recent_max_scroll(int32_t height, size_t rows, float scale);

// The Keys screen's item under a point: the two cards (1, 2), "Reset" (3),
// "Presets" (4) and, when the screenshot-keys row is shown, that row (5).
std::optional<uint32_t> keys_screen_hit(std::optional<bool> mackeys_shown, Rect area, float scale, float x, float y);

// The screenshot-keys row button below "Reset"; its label follows the takeover.
LabeledRect keys_system_row(bool mackeys_on, Rect area, float scale);

}  // namespace screens
