/*
 * Runs one microphone capture session and passes its sound to a sink held in a process-wide slot.
 * start builds the session, puts the sink in the slot and only then sets the session running; from
 * there the platform calls on_sample on a serial queue, which decodes the buffer and calls the
 * sink. stop goes the other way, ending the session before it empties the slot. Because there is
 * one slot, a later successful start replaces the sink of an earlier one.
 */
#include "mac/video/mic.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "mac/bridge/bridge.hpp"
#include "mac/platform/audio_capture.hpp"
#include "mac/platform/dispatch.hpp"
#include "mac/video/mac_audio.hpp"

namespace mic {
namespace {

using objc::selector;
using objc::send;

// The sink slot. A sink runs while the mutex is held, so stopping waits for a
// call in progress; the recording's sink takes the mixer lock inside it.
struct SinkSlot {
    std::mutex lock;
    AudioSink sink;
};

// Created on first use and never destroyed, so a callback that arrives while the process exits
// still finds a live mutex.
SinkSlot& sink_slot() {
    static auto* slot = new SinkSlot;
    return *slot;
}

id audio_media_type() { return AVMediaTypeAudio; }

id default_device() {
    return send<id>(objc::class_named("AVCaptureDevice"), selector("defaultDeviceWithMediaType:"),
                    audio_media_type());
}

// Names must match exactly, and the first match wins when two devices share a name.
id find_device(const std::optional<std::string>& name) {
    if (name) {
        for (const id device : list_devices()) {
            if (objc::string_from_nsstring(send<id>(device, selector("localizedName"))) == *name) return device;
        }
    }
    return default_device();
}

// The encoding "v@:@@@" stands for a void method taking self, the selector and three objects,
// which is the signature of on_sample.
Class output_class() {
    static const objc::MethodSpec methods[] = {
        objc::method<"v@:@@@">("captureOutput:didOutputSampleBuffer:fromConnection:", &on_sample),
    };
    return objc::define_class("VorlantaMicOut", "NSObject", methods);
}

void release(id object) { send<void>(object, selector("release")); }

}  // namespace

MicCapture start(const std::optional<std::string>& name, AudioSink sink) {
    // The device and the input are autreleased and go with this pool; the session, made with new,
    // and the device, retained at the end, outlive it.
    const objc::AutoreleasePool pool;
    const id device = find_device(name);
    if (device == nullptr) return {};
    id error = nullptr;
    const id input = send<id>(objc::class_named("AVCaptureDeviceInput"), selector("deviceInputWithDevice:error:"),
                              device, &error);
    const id session = send<id>(objc::class_named("AVCaptureSession"), selector("new"));
    if (input == nullptr || session == nullptr || send<BOOL>(session, selector("canAddInput:"), input) == NO) {
        release(session);
        return {};
    }
    send<void>(session, selector("addInput:"), input);
    const id output = send<id>(objc::class_named("AVCaptureAudioDataOutput"), selector("new"));
    const id delegate = send<id>(objc::as_id(output_class()), selector("new"));
    // A serial queue delivers the buffers one at a time and in order, which keeps their time
    // stamps in sequence for the sink.
    const dispatch_queue_t queue = dispatch_queue_create(
        "vorlanta.mic", dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_UTILITY, 0));
    send<void>(output, selector("setSampleBufferDelegate:queue:"), delegate, queue);
    // The output keeps its delegate and queue, the session its output.
    release(delegate);
    if (queue != nullptr) dispatch_release(queue);
    if (output == nullptr || send<BOOL>(session, selector("canAddOutput:"), output) == NO) {
        release(output);
        release(session);
        return {};
    }
    send<void>(session, selector("addOutput:"), output);
    release(output);
    {
        // Registered before the session runs, so that the first buffer already finds its sink. The
        // failure returns above leave the slot as it was.
        SinkSlot& slot = sink_slot();
        const std::lock_guard guard(slot.lock);
        slot.sink = std::move(sink);
    }
    send<void>(session, selector("startRunning"));
    return MicCapture{true, session, send<id>(device, selector("retain"))};
}

void stop(MicCapture& capture) {
    if (!capture.started) return;
    {
        const objc::AutoreleasePool pool;
        // The slot's lock is not held here, so a callback still in progress can take it and
        // finish.
        send<void>(capture.session, selector("stopRunning"));
        release(capture.session);
        if (capture.device != nullptr) release(capture.device);
    }
    capture.session = nullptr;
    capture.device = nullptr;
    capture.started = false;
    // Declared outside the locked scope so that the sink, and whatever it captured, is destroyed
    // after the lock is released.
    AudioSink dropped;
    {
        SinkSlot& slot = sink_slot();
        const std::lock_guard guard(slot.lock);
        dropped = std::move(slot.sink);
        // A moved-from std::function is in an unspecified state; setting it to null makes the test
        // in on_sample reliable.
        slot.sink = nullptr;
    }
}

bool device_lost(const MicCapture& capture) {
    if (!capture.started || capture.device == nullptr) return false;
    return send<BOOL>(capture.device, selector("isConnected")) == NO;
}

NSInteger authorization_status() {
    return send<NSInteger>(objc::class_named("AVCaptureDevice"), selector("authorizationStatusForMediaType:"),
                           audio_media_type());
}

// The pointers are not retained for the caller, who needs an autorelease pool around their use and
// must retain a device to keep it longer.
std::vector<id> list_devices() {
    const id devices =
        send<id>(objc::class_named("AVCaptureDevice"), selector("devicesWithMediaType:"), audio_media_type());
    std::vector<id> out;
    const auto n = send<NSUInteger>(devices, selector("count"));
    for (NSUInteger i = 0; i < n; ++i) out.push_back(send<id>(devices, selector("objectAtIndex:"), i));
    return out;
}

void on_sample(id, SEL, id, id sample, id) {
    std::vector<StereoFrame> frames;
    // Decoding happens before the lock is taken, so the lock covers just the sink's own work.
    const auto info = mac_audio::read_samples(reinterpret_cast<CMSampleBufferRef>(sample), frames);
    if (!info) return;
    SinkSlot& slot = sink_slot();
    const std::lock_guard guard(slot.lock);
    if (slot.sink) slot.sink(frames, info->sample_rate, info->time);
}

AudioSink level_meter(std::shared_ptr<std::atomic<float>> level) {
    return [level = std::move(level)](std::span<const StereoFrame> frames, uint32_t, int64_t) {
        float peak = 0;
        for (const StereoFrame& f : frames) {
            for (const float v : {f.left, f.right}) {
                if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
            }
        }
        // Samples of 0.25 and -1.5 give a peak of 1.5, stored as 1.0. Each call overwrites the
        // last level, with no decay between calls.
        level->store(std::min(peak, 1.0f));
    };
}

}  // namespace mic
