// The chores of every event before it is looked at: the clock, the end of an
// update's trial, idle tracking and installing, share results, the time zone and
// the daily cleanup of the library by age.
#include <filesystem>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/app/app_library_folder.hpp"
#include "core/base/num.hpp"
#include "core/net/update_install.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int64_t day_ms = 86'400'000;
constexpr int64_t retention_days[] = {0, 30, 90, 365};

// A folder that cannot be listed or lists nothing may be an unmounted disk:
// it must never cause deletions.
bool folder_has_entries(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec && it != fs::directory_iterator();
}

}  // namespace

void App::run_housekeeping(Platform& platform) {
    // 1. Clock.
    now = platform.now_ms();

    // 2. This build has handled an event: its trial has passed (unless the
    // marker is already a newer version's, swapped in during this run).
    if (update_trial_pending) {
        update_trial_pending = false;
        update::end_trial(support_dir / "update.trial");
    }

    // 3. Idle time: the start of the current idle stretch, none while busy.
    const bool idle = is_idle();
    if (last_activity) {
        std::lock_guard lock(last_activity->mutex);
        if (!idle) last_activity->since.reset();
        else if (!last_activity->since) last_activity->since = std::chrono::steady_clock::now();
    }

    // 4. A staged new version goes in while nothing is going on.
    if (idle && app_bundle) update::install_staged(*app_bundle, services_dir, update_state);

    // 5. Share results, taken out under the lock and shown after it.
    std::vector<ShareResult> results;
    if (share_results) {
        std::lock_guard lock(share_results->mutex);
        results.swap(share_results->results);
    }
    for (ShareResult& r : results) {
        if (r.failed != 0) {
            // A failure that may pass on a second go offers one.
            const bool again = share_again && r.text.ends_with("Try again?");
            set_toast(window_slot::editor, std::move(r.text));
            if (again) toast->retry = retry_kind::share;
        } else if (platform.clipboard_put_text(r.text)) {
            set_toast(window_slot::editor, "Link copied");
        } else {
            platform.log("clipboard: text put failed");
            set_toast(window_slot::editor, "Could not copy");
        }
        platform.request_redraw(window_slot::editor);
    }

    // 6. Time zone.
    library.utc_offset_minutes = platform.utc_offset_minutes();

    // 7. Cleanup by age, at most once per local day.
    const int64_t wall = wall_clock_ms();
    const int64_t day = num::floor_div(wall + int64_t{library.utc_offset_minutes} * 60'000, day_ms);
    if (lib_prefs.cleanup_day == day) return;
    lib_prefs.cleanup_day = day;
    if (lib_prefs.clean == 0 || lib_prefs.clean > 3) return;
    const int64_t keep_ms = retention_days[lib_prefs.clean] * day_ms;
    const uint64_t cutoff = keep_ms > wall ? 0 : static_cast<uint64_t>(wall - keep_ms);
    if (!folder_has_entries(library.folder)) return;

    std::vector<LibraryItem> gone;
    std::vector<LibraryItem> kept;
    for (LibraryItem& item : library.items)
        (item.id < cutoff && !item.starred ? gone : kept).push_back(std::move(item));
    library.items = std::move(kept);
    if (gone.empty()) return;

    for (const LibraryItem& item : gone) library::delete_files(library.folder, item);
    (void)library::save_index(library);
    for (const LibraryItem& item : gone) {
        platform.log(fmt::format("library: {} is past the cleanup age, deleted", item.name));
        library::forget_item(*this, item.id);
    }
    library_view::clamp_scroll(library_view, library);
    set_toast(window_slot::main,
              fmt::format("Cleaned up {} old {}", gone.size(), gone.size() == 1 ? "item" : "items"));
    update_timers(platform);
    platform.request_redraw(window_slot::main);
}
