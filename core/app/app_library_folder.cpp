#include "core/app/app_library_folder.hpp"

#include <algorithm>

#include "core/app/settings.hpp"

namespace library {

void set_folder(App& app, Platform& platform, const std::optional<std::string>& folder) {
    if (folder && !folder_is_valid(*folder)) return;
    app.toast.reset();
    app.custom_folder = folder;
    open_folder(app.library, library_folder(app.support_dir.string(), app.custom_folder));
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

}  // namespace library
