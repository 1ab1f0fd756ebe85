// The driver: set-up on fresh folders, every check in its fixed order, and
// the end (windows closed, the user's clipboard given back, the RESULT line,
// result.txt, the fresh support folder removed).
#include "mac/selftest/selftest.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/app/app_library_folder.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/selftest/checks.hpp"
#include "mac/selftest/clipboard_keep.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/pump.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/support.hpp"
#include "mac/shell/windows.hpp"

namespace selftest {
namespace {

// A folder only this user can enter. The names are predictable, so a folder
// that is already there is used only when it is a real folder of ours that
// nobody else may write; otherwise a fresh one with a random ending is made.
std::string private_folder(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    if (mkdir(path.c_str(), 0700) == 0) return path;
    struct stat st {};
    if (errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        (st.st_mode & 022) == 0)
        return path;
    std::string pattern = path + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) return pattern;
    return path;
}

// The fresh support folder must start empty: one left by an earlier process
// of the same id is not reused.
std::string fresh_support_folder() {
    const std::string path = fmt::format("{}/vorlanta-data-{}", temp_dir(), getpid());
    if (mkdir(path.c_str(), 0700) == 0) return path;
    std::string pattern = path + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) return pattern;
    return path;
}

void close_all_windows() {
    for (uint8_t slot = 0; slot < 5; ++slot) {
        const id window = shell::window_of(slot);
        if (window == nil) continue;
        objc::send<void>(window, objc::selector("orderOut:"), nil);
        objc::send<void>(window, objc::selector("close"));
    }
}

}  // namespace

void show_main_window() {
    shell::with_app([](App& app, shell::MacPlatform& platform) {
        app.main_screen = MainScreen::Library;
        library::check_files(app, platform, std::nullopt);
        platform.show_window(2, true);
        platform.request_redraw(2);
    });
}

int run(const std::string& folder_arg) {
    const std::string folder = private_folder(folder_arg);
    if (folder != folder_arg)
        fmt::print(stderr, "vorlanta: {} is not a private folder of this user; the report goes to {}\n", folder_arg,
                   folder);
    (void)shell::set_support_dir_override(fresh_support_folder());
    shell_log::set_folder([] { return shell::support_dir(); });

    SelfTestReport report;
    report.folder = folder;

    const bool hotkey = shell::start();
    info(report, fmt::format("hotkey Ctrl+Shift+C registered: {}", hotkey));
    info(report, fmt::format("screen recording preflight: {}", CGPreflightScreenCaptureAccess()));
    info(report, fmt::format("post event preflight: {}", CGPreflightPostEventAccess()));

    // The checks fill the clipboard with their own pictures, files and text.
    const KeptClipboard kept_clipboard = keep_clipboard();

    warp_pointer_to_screen(0);
    show_main_window();
    pump_for(300);
    redraw_and_wait(2);

    check_present(report);
    const WindowPattern shown = check_capture_window(report);
    check_capture_screen(report, shown);
    check_pasteboard_round_trip(report);
    check_pasteboard_osascript(report);
    const SyntheticInputPath path = check_synthetic_input(report);
    check_overlay(report, path);
    own_windows_in_shot(report, path, 0, "");
    check_back_after_cancel(report, path);
    if (shell::list_screens().size() < 2) {
        info(report, "own windows on second display: one display only, row skipped");
    } else {
        own_windows_in_shot(report, path, 1, " on second display");
        // The editor would keep its place on the second display, and the
        // recordings that follow belong on the first one.
        shell::post_event(Event::close_request(1));
        pump_for(100);
    }
    warp_pointer_to_screen(0);
    shell::with_app([](App&, shell::MacPlatform& platform) { platform.cached_screen.reset(); });

    check_recordings(report);
    check_recording_border(report);
    check_copy_keys(report);
    check_tiff_pasteboard(report);
    check_file_drop(report);
    check_access_screen(report);
    check_editor_min_size(report);
    check_video_export(report);
    check_clipboard_files(report);
    check_export_speed(report);
    check_record_hotkeys(report);
    check_ocr(report);

    close_all_windows();
    const bool given_back = give_back_clipboard(kept_clipboard);
    info(report, fmt::format("{} the clipboard as it was ({} items)", given_back ? "gave back" : "could not give back",
                             kept_clipboard.items.size()));
    const std::string result = fmt::format("RESULT {} passed, {} failed", report.passed, report.failed);
    std::printf("%s\n", result.c_str());
    std::fflush(stdout);
    report.lines.push_back(result);

    std::string text;
    for (const std::string& line : report.lines) {
        text += line;
        text += '\n';
    }
    if (std::ofstream out(folder + "/result.txt", std::ios::binary | std::ios::trunc); out) out << text;

    // The log lives in the support folder; it must not make it again.
    shell_log::set_folder({});
    std::error_code ec;
    std::filesystem::remove_all(shell::support_dir(), ec);
    remove_temp_files();
    return report.failed != 0 ? 1 : 0;
}

}  // namespace selftest
