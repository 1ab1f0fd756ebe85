/*
 * Collects the outcome of the checks and supplies the pictures and temporary paths they work with.
 * Results and notes go both to the shell log and to the report's lines, and the failure count
 * later decides the exit code. Temporary paths share one folder per process, which is removed once
 * the checks are done.
 */
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/codec/png.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/selftest/selftest.hpp"

namespace selftest {

std::string scratch_dir() { return fmt::format("/tmp/vorlanta-selftest-{}", getpid()); }

void record(SelfTestReport& report, std::string_view name, bool ok, std::string detail) {
    std::string line = fmt::format("{} {}: {}", ok ? "PASS" : "FAIL", name, detail);
    shell_log::write_line(line);
    report.lines.push_back(std::move(line));
    if (ok) {
        ++report.passed;
    } else {
        ++report.failed;
    }
}

// The INFO prefix goes into the report only, and neither counter changes.
void info(SelfTestReport& report, std::string_view message) {
    shell_log::write_line(message);
    report.lines.push_back(fmt::format("INFO {}", message));
}

void save_png(SelfTestReport& report, std::string_view name, const Image& picture) {
    const std::string path = fmt::format("{}/{}", report.folder, name);
    const std::vector<uint8_t> bytes = png::encode(picture);
    // Cleared so that the message below cannot show an error left by an earlier call.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing here flushes the buffer, so a late write error is still seen by the test below.
    if (out) out.close();
    if (!out) info(report, fmt::format("write {}: {}", path, errno != 0 ? std::strerror(errno) : "write failed"));
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    if (t != nullptr && *t != '\0') {
        std::string dir = t;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir;
    }
    return "/tmp";
}

// The checks' files have predictable names, and the files they go into are
// opened by writers that follow links and truncate: in a temporary folder
// others may write to, they live in a folder of the run's own.
const std::string& private_temp_dir() {
    // Made once, on first use, so every path of the run shares the folder. mkdtemp fills in the
    // X's in place; if it fails, the plain temporary folder is used.
    static const std::string dir = [] {
        std::string pattern = fmt::format("{}/vorlanta-{}-XXXXXX", temp_dir(), getpid());
        return mkdtemp(pattern.data()) != nullptr ? pattern : temp_dir();
    }();
    return dir;
}

std::string temp_path(std::string_view name) { return fmt::format("{}/vorlanta-{}-{}", private_temp_dir(), getpid(), name); }

void remove_temp_files() {
    // After that fallback the two are equal, and removing the folder would wipe the whole
    // temporary folder.
    if (private_temp_dir() == temp_dir()) return;
    std::error_code ec;
    std::filesystem::remove_all(private_temp_dir(), ec);
}

// Each colour channel may differ by up to 12, and alpha is ignored: red 0xE0 matches 0xEC but not
// 0xED. Pictures of different sizes, or empty ones, give 0.
double match_percent(const Image& reference, const Image& other) {
    if (reference.width != other.width || reference.height != other.height || reference.pixels.empty()) return 0;
    const size_t n = std::min(reference.pixels.size(), other.pixels.size());
    size_t same = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = reference.pixels[i];
        const uint32_t b = other.pixels[i];
        bool close = true;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
            if (d > 12 || d < -12) close = false;
        }
        same += close;
    }
    return static_cast<double>(same) * 100.0 / static_cast<double>(reference.pixels.size());
}

// Tiles of 40 pixels, with each tile row shifted by three colours so that neighbours differ across
// and down. At x 85, y 45 the index is (1 * 3 + 2) % 6 = 5.
Image test_pattern(uint32_t width, uint32_t height) {
    static constexpr uint32_t kPalette[6] = {0xFFE02020, 0xFF20C040, 0xFF2040E0, 0xFFF0F0F0, 0xFF101010, 0xFFE0C020};
    Image picture = Image::create(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            picture.pixels[size_t{y} * width + x] = kPalette[((y / 40) * 3 + x / 40) % 6];
    return picture;
}

Image filled(uint32_t width, uint32_t height, uint32_t colour) {
    Image picture = Image::create(width, height);
    std::fill(picture.pixels.begin(), picture.pixels.end(), colour);
    return picture;
}

}  // namespace selftest
