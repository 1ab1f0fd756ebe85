// The self-test's checks, in the groups the driver runs them in. Each check
// records its own PASS or FAIL line (or writes the information line that
// stands for a skipped one).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "core/platform/event.hpp"
#include "mac/selftest/input.hpp"
#include "mac/selftest/selftest.hpp"
#include "mac/shell/geometry.hpp"

namespace selftest {

// ---- capture, clipboard, overlay and editor ----
void check_present(SelfTestReport& report);
// Leaves window 4 hidden; its scale and pattern serve "capture screen".
struct WindowPattern {
    float scale = 1;
    Image pattern;
};
WindowPattern check_capture_window(SelfTestReport& report);
void check_capture_screen(SelfTestReport& report, const WindowPattern& shown);
void check_pasteboard_round_trip(SelfTestReport& report);
void check_pasteboard_osascript(SelfTestReport& report);
// The input path that reached the App.
SyntheticInputPath check_synthetic_input(SelfTestReport& report);
// "overlay shown", "overlay closed", "editor open", "overlay crop on clipboard".
void check_overlay(SelfTestReport& report, SyntheticInputPath path);
void check_back_after_cancel(SelfTestReport& report, SyntheticInputPath path);

// ---- own windows, recordings and the border ----
shell::Frame open_editor_on_marker();
void own_windows_in_shot(SelfTestReport& report, SyntheticInputPath path, size_t display, std::string_view suffix);
// Records the area while the probe's page moves, until the recorder's frames
// span `ms` of recording time, and stops. Gives the file and how long the
// recording ran on the wall clock.
struct RecordedArea {
    std::string path;
    uint64_t ran_ms = 0;
};
RecordedArea record_area(SelfTestReport& report, CaptureKind kind, const Rect& area, uint64_t ms);
void paint_probe();
// Replaces the probe's page and scroll offset.
void set_probe_page(Image page, int32_t offset);
int32_t& probe_offset();
void scroll_probe(float dy);
void check_recordings(SelfTestReport& report);
void check_recording_border(SelfTestReport& report);

// ---- later checks ----
void check_copy_keys(SelfTestReport& report);
void check_tiff_pasteboard(SelfTestReport& report);
void check_file_drop(SelfTestReport& report);
void check_access_screen(SelfTestReport& report);
void check_editor_min_size(SelfTestReport& report);
void check_video_export(SelfTestReport& report);
void check_clipboard_files(SelfTestReport& report);
void check_export_speed(SelfTestReport& report);
void check_record_hotkeys(SelfTestReport& report);
void check_ocr(SelfTestReport& report);

// ---- shared ----
// A movie's picture at a time, read frame by frame; none when it has none.
std::optional<Image> frame_at(const std::string& path, uint32_t t_ms);
// Keeps a picture through the App (library, clipboard, editor).
void keep_picture(Image picture);
bool screen_recording_granted();
// "Some((w, h))" or "None".
std::string optional_size(const std::optional<std::pair<uint32_t, uint32_t>>& size);

}  // namespace selftest
