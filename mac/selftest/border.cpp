// The recording border: shown only while recording, as bands around the
// recorded area, and gone after a failed start.
#include <fmt/format.h>

#include "mac/bridge/bridge.hpp"
#include "mac/selftest/checks.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"

namespace selftest {
namespace {

// The band windows of the recording border, top, bottom, left, right. This
// build has no recording border, so there are none.
std::vector<id> border_bands() { return {}; }

Result<std::vector<id>> check_border_bands(const Rect&, size_t n) {
    std::vector<id> bands = border_bands();
    if (bands.size() != n) return std::unexpected(fmt::format("{} border windows, want {}", bands.size(), n));
    return bands;
}

Result<void> run_border_check() {
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    Rect a{-200, -120, 400, 240};
    if (!screens.empty()) {
        const double s = screens[0].scale;
        const int32_t w = saturate_i32(s * screens[0].frame.w);
        const int32_t h = saturate_i32(s * screens[0].frame.h);
        a = {w / 2 - 200, h / 2 - 120, 400, 240};
    }
    shell::with_app([&](App&, shell::MacPlatform& platform) {
        platform.begin_area_capture(CaptureKind::Video, Rect{a.x, a.y, 0, 0});
    });
    pump_for(150);
    if (!border_bands().empty()) return std::unexpected(std::string("border shown after a failed start"));
    shell::test_hooks().last_capture.clear();
    shell::with_app([&](App&, shell::MacPlatform& platform) { platform.begin_area_capture(CaptureKind::Video, a); });
    pump_for(300);
    if (Result<std::vector<id>> bands = check_border_bands(a, 4); !bands) return std::unexpected(bands.error());
    return {};
}

}  // namespace

void check_recording_border(SelfTestReport& report) {
    const Result<void> result = run_border_check();
    shell::with_app([](App&, shell::MacPlatform& platform) {
        if (!platform.recording) return;
        std::unique_ptr<shell::Recording> recording = std::move(platform.recording);
        (void)recording->discard();
    });
    record(report, "recording border", result.has_value(), result ? std::string() : result.error());
}

}  // namespace selftest
