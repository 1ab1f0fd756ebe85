// The saved system-keys file, as the next start reads it after a crash: any
// bytes read to pairs without a crash, and the file the program writes reads
// back to the states it wrote, in order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mac/shell/keys.hpp"
#include "mac/shell/system_keys_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto pairs = shell::hotkeys::parse_system_keys(text);
    if (pairs.size() > size / 2 + 1) std::abort();  // every pair takes a line of at least a digit and a blank
    std::array<bool, 5> states{};
    for (size_t i = 0; i < states.size(); ++i) states[i] = size > 0 && ((data[0] >> i) & 1) != 0;
    const auto again = shell::hotkeys::parse_system_keys(shell::hotkeys::format_system_keys(states));
    if (again.size() != states.size()) std::abort();
    for (size_t i = 0; i < states.size(); ++i) {
        if (again[i].first != shell::hotkeys::kSystemKeys[i].symbolic || again[i].second != states[i]) std::abort();
    }
    return 0;
}
