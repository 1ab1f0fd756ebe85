// Run-time loading on the stand-in. The platform's framework paths name
// stand-ins inside this library: opening one succeeds when the
// configuration says the framework is present, and its functions are then
// found among this library's own symbols. Other paths are opened for real.
#include "mac/platform/dl.hpp"

#include "mac/standin/config.hpp"

#include <dlfcn.h>

#include <string>

namespace platform {
namespace {

// The handle of an opened stand-in framework: the module holding the
// stand-in (a shared library, or the program it is linked into).
void* own_library() {
    static void* self = [] {
        Dl_info info{};
        void* handle = nullptr;
        if (dladdr(reinterpret_cast<void*>(&own_library), &info) != 0 && info.dli_fname != nullptr) {
            handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        }
        return handle != nullptr ? handle : dlopen(nullptr, RTLD_LAZY);
    }();
    return self;
}

}  // namespace

LoadedCode dl_open(std::string_view path) {
    const standin::Config config = standin::current_config();
    if (path == "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight") {
        return config.skylight ? own_library() : nullptr;
    }
    if (path == "/System/Library/Frameworks/ScreenCaptureKit.framework/ScreenCaptureKit") {
        return config.sck ? own_library() : nullptr;
    }
    if (path.starts_with("/System/Library/")) return nullptr;
    return dlopen(std::string(path).c_str(), RTLD_LAZY);
}

void* dl_sym(LoadedCode code, std::string_view name) {
    return dlsym(code == nullptr ? RTLD_DEFAULT : code, std::string(name).c_str());
}

}  // namespace platform
