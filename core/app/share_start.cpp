#include "core/app/share_start.hpp"

#include "core/net/device_link.hpp"
#include "core/net/share.hpp"
#include "core/platform/process.hpp"

namespace share {

void start(App& app, Platform& platform, const std::string& file_path, std::optional<std::string> poster_path) {
    if (!app.net) {
        platform.reveal_in_finder(file_path);
        return;
    }
    auto token = device_link::read_token(app.support_dir);
    if (!token) {
        app.set_toast(window_slot::editor, "Sign in to share");
        return;
    }
    app.share_again = ShareAgain{file_path, poster_path};
    ShareJob job{file_path, std::move(*token), std::move(poster_path), app.net, app.share_results,
                 app.shares_in_flight};
    // Counted before the worker exists, so the App never sees it finish
    // before it was counted.
    if (app.shares_in_flight) app.shares_in_flight->fetch_add(1, std::memory_order_acq_rel);
    if (!process::start_named_thread("vorlanta-net", [job = std::move(job)] { upload(job); })) {
        // No worker: the share fails at once, as one that could not be sent.
        if (app.share_results) {
            const std::lock_guard lock(app.share_results->mutex);
            app.share_results->results.push_back({1, "Could not reach Vorlanta. Try again?"});
        }
        if (app.shares_in_flight) app.shares_in_flight->fetch_sub(1, std::memory_order_acq_rel);
    }
    app.set_toast(window_slot::editor, "Making a link");
}

}  // namespace share
