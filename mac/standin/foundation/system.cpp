// What Foundation says about the system the program runs on: the local time
// zone, the main bundle, the home and temporary folders, and the run-loop
// mode names.
#include "mac/platform/foundation.hpp"
#include "mac/standin/foundation/foundation.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace standin {
namespace {

// Each call makes a fresh object with no state of its own; the zone's offset and name are read
// from the C library when they are asked for, so an object kept for a long time still answers for
// the present moment.
id local_time_zone(Class self, SEL) { return autorelease(alloc(self)); }

// The offset is in seconds east of GMT and holds for the present moment, so it includes daylight
// saving while that is in force: two hours ahead of GMT gives 7200, five hours behind gives
// -18000.
NSInteger zone_seconds_from_gmt(id, SEL) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<NSInteger>(local.tm_gmtoff);
}

id zone_name(id, SEL) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return autorelease(new_string(local.tm_zone == nullptr ? "UTC" : local.tm_zone));
}

std::string executable_path() {
    std::error_code error;
    // Taking the error code keeps a failed read from throwing; callers then get an empty string
    // and pass it on as an empty path.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

id main_bundle(Class self, SEL) {
    // The static makes the first call create the one bundle object that later calls share.
    static const id shared = make_immortal(alloc(self));
    return shared;
}

// A program outside an application bundle: its bundle is the folder that
// holds the executable.
id bundle_path(id, SEL) {
    const std::string exe = executable_path();
    return autorelease(new_string(exe.empty() ? std::string() : std::filesystem::path(exe).parent_path().string()));
}

id bundle_executable_path(id, SEL) { return autorelease(new_string(executable_path())); }
// There is no identifier to report, so callers have to handle nil.
id bundle_identifier(id, SEL) { return nullptr; }

}  // namespace

void install_system() {
    using objc::method;
    define_class<Object>("NSTimeZone", "NSObject",
                         {
                             method<"q@:">("secondsFromGMT", &zone_seconds_from_gmt),
                             method<"@@:">("name", &zone_name),
                         },
                         {
                             method<"@@:">("localTimeZone", &local_time_zone),
                             method<"@@:">("systemTimeZone", &local_time_zone),
                         });
    define_class<Object>("NSBundle", "NSObject",
                         {
                             method<"@@:">("bundlePath", &bundle_path),
                             method<"@@:">("executablePath", &bundle_executable_path),
                             method<"@@:">("bundleIdentifier", &bundle_identifier),
                         },
                         {method<"@@:">("mainBundle", &main_bundle)});
}

}  // namespace standin

extern "C" {

const id NSDefaultRunLoopMode = standin::constant_string("kCFRunLoopDefaultMode");
const id NSRunLoopCommonModes = standin::constant_string("kCFRunLoopCommonModes");

id NSTemporaryDirectory(void) {
    const char* tmp = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over. The path is therefore never empty, which the call
    // to back() below relies on; "/var/tmp" becomes "/var/tmp/".
    std::string path = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
    if (path.back() != '/') path.push_back('/');
    return standin::autorelease(standin::new_string(path));
}

id NSHomeDirectory(void) {
    const char* home = std::getenv("HOME");
    return standin::autorelease(standin::new_string(home == nullptr ? "/" : home));
}

}  // extern "C"
