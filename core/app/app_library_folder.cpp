/*
 * Changes made to the library are carried over here to the App's caches, view and settings. A
 * folder change clears the old toast, opens the new folder, reports a damaged list, then empties
 * what was cached for the old items before saving and redrawing. The disk check passes each lost
 * id to the same per-item forgetting, so thumbnails and sizes do not outlast their items.
 */
#include "core/app/app_library_folder.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app/settings.hpp"

namespace library {

void set_folder(App& app, Platform& platform, const std::optional<std::string>& folder) {
    if (folder && !folder_is_valid(*folder)) return;
    // The old toast has to go before tell_damaged_index, which may set a new one; a reset further
    // down would wipe that message.
    app.toast.reset();
    app.custom_folder = folder;
    open_folder(app.library, library_folder(app.support_dir.string(), app.custom_folder));
    tell_damaged_index(app, platform);
    app.library_thumbs = ThumbnailCache{{}, 256};
    app.library_view.size_cache.clear();
    app.library_view.selected.reset();
    library_view::clamp_scroll(app.library_view, app.library);
    settings::save(app);
    for (uint8_t w = 0; w < window_slot::count; ++w) platform.request_redraw(w);
}

void choose_folder(App& app, Platform& platform) {
    if (const auto chosen = platform.choose_folder()) set_folder(app, platform, *chosen);
}

bool check_files(App& app, Platform& platform, const std::optional<std::string>& path) {
    // The two-argument overload works on the library alone; this one adds the App's caches, the
    // log and the scroll position.
    const FileCheck found = check_files(app.library, path);
    for (const uint64_t id : found.gone) forget_item(app, id);
    for (const std::string& line : found.log_lines) platform.log(line);
    library_view::clamp_scroll(app.library_view, app.library);
    return found.path_exists;
}

void forget_item(App& app, uint64_t id) {
    forget_cached(app.library_thumbs, id);
    app.library_view.size_cache.erase(id);
    forget_cached(app.recent_thumbs, id);
}

void tell_damaged_index(App& app, Platform& platform) {
    const std::optional<DamagedIndex>& damaged = app.library.damaged_index;
    // Past this return `damaged` holds a value, which the log line and the toast below rely on.
    if (!damaged || damaged->kept_before) return;
    platform.log(fmt::format("library: {}/index.txt did not load whole ({} lines could not be read); kept as {}",
                             app.library.folder, damaged->lines_lost,
                             damaged->kept_as.empty() ? std::string("nothing") : damaged->kept_as));
    app.set_toast(window_slot::main,
                  damaged->kept_as.empty()
                      ? std::string("Part of the library list could not be read. It is left as it is.")
                      : fmt::format("Part of the library list could not be read. The old list is kept as {}.",
                                    damaged->kept_as));
    // Longer than a plain toast: this one is read, not glanced at.
    app.toast->expires_at = app.now + 8000;
    platform.request_redraw(window_slot::main);
}

}  // namespace library
