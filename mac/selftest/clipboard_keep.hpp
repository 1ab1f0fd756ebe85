// What the user had on the general pasteboard before the self-test took it
// over: every item with every type it offered, given back as it was.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace selftest {

struct KeptClipboard {
    // Per item, its types in order, each with its bytes.
    std::vector<std::vector<std::pair<std::string, std::vector<uint8_t>>>> items;
};

// Everything on the general pasteboard now.
KeptClipboard keep_clipboard();

// Puts it all back: the same items with the same types and bytes. An empty
// keep leaves an empty pasteboard. Whether the pasteboard took every item.
bool give_back_clipboard(const KeptClipboard& kept);

}  // namespace selftest
