// The hot-key handler the stand-in tests install: it notes the id of every
// press of a hot key of their own signature, in the vector handed to
// InstallEventHandler as its user data.
#pragma once

#include <vector>

#include "mac/platform/carbon.hpp"

namespace ws_test {

template <OSType Signature>
OSStatus note_hot_key_press(EventHandlerCallRef, EventRef event, void* user) {
    EventHotKeyID id{};
    if (GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id, nullptr, &id) ==
            noErr &&
        id.signature == Signature) {
        static_cast<std::vector<UInt32>*>(user)->push_back(id.id);
    }
    return noErr;
}

}  // namespace ws_test
