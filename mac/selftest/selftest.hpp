// The self-test mode: the real application started on fresh scratch folders,
// driven with synthetic input inside its own process, reporting one PASS or
// FAIL line per check, result.txt and an exit status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/img.hpp"

namespace selftest {

struct SelfTestReport {
    std::string folder;
    std::vector<std::string> lines;
    uint32_t passed = 0;
    uint32_t failed = 0;
};

// "/tmp/vorlanta-selftest-{pid}".
std::string scratch_dir();

// Set-up, every check in order, the end; 0 when nothing failed, else 1.
int run(const std::string& folder);

// "PASS name: detail" or "FAIL name: detail", logged and kept.
void record(SelfTestReport& report, std::string_view name, bool ok, std::string detail);

// Logs the message and keeps "INFO message".
void info(SelfTestReport& report, std::string_view message);

// Writes the picture as PNG into the scratch folder; a write error becomes
// an information line.
void save_png(SelfTestReport& report, std::string_view name, const Image& picture);

// The system temporary folder: TMPDIR, else "/tmp".
std::string temp_dir();

// "vorlanta-{pid}-{name}" in a folder of this run's own (mode 0700) in the
// system temporary folder.
std::string temp_path(std::string_view name);

// Removes that folder and what the checks left in it.
void remove_temp_files();

// The share of the reference's pixels whose red, green and blue each lie
// within 12 of the other picture's, in percent; 0 for another size or an
// empty reference.
double match_percent(const Image& reference, const Image& other);

// 40-pixel cells in six colours, no two neighbours alike.
Image test_pattern(uint32_t width, uint32_t height);

// Shows the main window on the library screen.
void show_main_window();

// A picture of one colour.
Image filled(uint32_t width, uint32_t height, uint32_t colour);

}  // namespace selftest
