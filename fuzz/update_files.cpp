// The update's own files as start-up and the feed thread read them back:
// "update.trial" and "update.staged" (the input is written as each in turn),
// and version texts (the input's first line against the rest). A trial is
// only ever one of the running version; a stage is only ever newer than it;
// comparing versions is an order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app/app_startup.hpp"
#include "core/net/update_config.hpp"
#include "core/net/update_install.hpp"
#include "fuzz/driver/scratch.hpp"

namespace {

namespace fs = std::filesystem;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A support folder and a bundle of this process.
    static const fuzz::Scratch scratch("update");
    const fs::path& folder = scratch.path();
    static const bool made = fs::create_directories(folder / "Vorlanta.app");
    (void)made;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const fs::path trial = folder / "update.trial";
    fuzz::write_file(trial, text);
    std::string version;
    if (read_trial_state(trial, &version) != TrialState::None && version != update::running_version) __builtin_trap();

    const fs::path bundle = folder / "Vorlanta.app";
    const fs::path staged = folder / "update.staged";
    std::error_code ec;
    fs::create_directories(update::sibling_path(bundle, ".new"), ec);
    fuzz::write_file(staged, text);
    if (const auto mark = update::read_stage(bundle, staged)) {
        if (update::compare_versions(mark->version, update::running_version) <= 0) __builtin_trap();
        if (mark->staged_text != text) __builtin_trap();
    } else if (fs::exists(staged)) {
        __builtin_trap();  // a stage that is not taken is removed
    }

    const size_t line = text.find('\n');
    const std::string_view a = text.substr(0, line);
    const std::string_view b = line == std::string_view::npos ? std::string_view() : text.substr(line + 1);
    if (update::parse_version(a).size() > 3) __builtin_trap();
    if (update::compare_versions(a, a) != 0) __builtin_trap();
    if (update::compare_versions(a, b) != -update::compare_versions(b, a)) __builtin_trap();
    return 0;
}
