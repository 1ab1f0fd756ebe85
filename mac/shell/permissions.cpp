/*
 * Queries and requests the platform's consent for screen recording and the microphone, and lists
 * the audio inputs. Querying and asking are separate calls: the queries show no prompt, and the
 * requests report no result here, so a caller asks and then queries again.
 */
#include "mac/shell/permissions.hpp"

#include "mac/bridge/bridge.hpp"
#include "mac/platform/media.hpp"
#include "mac/platform/objc.hpp"
#include "mac/platform/windowserver.hpp"

namespace shell::permissions {
namespace {

SEL sel(std::string_view name) { return objc::selector(name); }
id device_class() { return objc::as_id(objc::class_named("AVCaptureDevice")); }
id audio_type() { return AVMediaTypeAudio; }

}  // namespace

bool screen_recording_granted() { return CGPreflightScreenCaptureAccess(); }

void ask_screen_recording() { CGRequestScreenCaptureAccess(); }

int64_t microphone_status() {
    const objc::AutoreleasePool pool;
    // The platform's raw status number is passed on, so callers must compare it with the
    // AVAuthorizationStatus values.
    return objc::send<NSInteger>(device_class(), sel("authorizationStatusForMediaType:"), audio_type());
}

void ask_microphone() {
    const objc::AutoreleasePool pool;
    // Returns before the user has answered; the block does nothing, so the outcome is learnt from
    // a later microphone_status.
    objc::send<void>(device_class(), sel("requestAccessForMediaType:completionHandler:"), audio_type(),
                     objc::empty_completion_block());
}

std::vector<std::string> microphone_names() {
    const objc::AutoreleasePool pool;
    std::vector<std::string> names;
    const id devices = objc::send<id>(device_class(), sel("devicesWithMediaType:"), audio_type());
    const NSUInteger count = objc::send<NSUInteger>(devices, sel("count"));
    for (NSUInteger i = 0; i < count; ++i) {
        const id device = objc::send<id>(devices, sel("objectAtIndex:"), i);
        // Copied out before the pool drains. Two devices of the same name give two equal entries.
        names.push_back(objc::string_from_nsstring(objc::send<id>(device, sel("localizedName"))));
    }
    return names;
}

}  // namespace shell::permissions
