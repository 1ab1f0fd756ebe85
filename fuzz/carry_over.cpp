// The carry-over of the earlier product's support folder as it reads that
// folder's files: the input up to its first NUL is the old settings.txt, the
// rest the old library's index.txt ("@@" in either stands for the home folder,
// so that seeds can name paths inside the old folder), and the whole input is
// also a launch agent of the old product. After a copy, no folder line of
// readable settings and no item name points into the old folder any more,
// nothing is left beside the new folder, and a launch agent is removed exactly
// when its text names the old product.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app/carry_over.hpp"
#include "core/app/settings.hpp"
#include "core/base/file_io.hpp"
#include "core/base/text.hpp"
#include "core/library/lib_index.hpp"
#include "fuzz/driver/scratch.hpp"

namespace {

namespace fs = std::filesystem;

std::string with_home(std::string_view text, const fs::path& home) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t mark = text.find("@@", at);
        out.append(text.substr(at, mark - at));
        if (mark == std::string_view::npos) break;
        out += home.string();
        at = mark + 2;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::Scratch scratch("carry");
    const fs::path& home = scratch.path();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view settings_text = input.substr(0, nul);
    const std::string_view index_text = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    std::error_code ec;
    fs::remove_all(home / "Library", ec);
    const fs::path old_root = home / "Library" / "Application Support" / "Pamtelix";
    const fs::path support = home / "Library" / "Application Support" / "Vorlanta";
    const std::string old_settings = with_home(settings_text, home);
    fuzz::write_file(old_root / "settings.txt", old_settings);
    fuzz::write_file(old_root / "Library" / "index.txt", with_home(index_text, home));
    const fs::path agent = home / "Library" / "LaunchAgents" / "com.pamtelix.agent.plist";
    fuzz::write_file(agent, input);

    const auto outcome = carry_over::run(home, support, nullptr);
    if (fs::exists(agent) == (text::ascii_lower(std::string(input)).find("pamtelix") != std::string::npos))
        __builtin_trap();
    if (!outcome) return 0;  // retried at the next start, which removes what was left
    if (fs::exists(support.string() + ".migrating")) __builtin_trap();
    if (*outcome != CarryOver::Copied) __builtin_trap();
    if (!fs::exists(support / "migrated.txt")) __builtin_trap();

    const auto settings = file_io::read_text(support / "settings.txt");
    if (!settings) __builtin_trap();
    // Settings that are not UTF-8 are copied as they are.
    if (const auto folder = settings::find_folder(*settings); folder && text::is_valid_utf8(old_settings))
        if (carry_over::relocate_path(*folder, old_root, support)) __builtin_trap();
    const auto index = file_io::read_text(support / "Library" / "index.txt");
    if (!index) __builtin_trap();
    for (const LibraryItem& item : library::parse_index(*index))
        if (carry_over::relocate_path(item.name, old_root, support)) __builtin_trap();
    return 0;
}
