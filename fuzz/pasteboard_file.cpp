// The general pasteboard's file, as another process may have left it: any
// bytes are refused or read, and what is read writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "mac/standin/pasteboard/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const auto contents = standin::pasteboard::decode(bytes);
    if (!contents) return 0;
    const std::vector<uint8_t> again = standin::pasteboard::encode(*contents);
    if (again.size() != size || !std::equal(again.begin(), again.end(), bytes.begin())) std::abort();
    (void)standin::pasteboard::clipboard_info(*contents);
    return 0;
}
