// AVCaptureDevice, AVCaptureDeviceInput, AVCaptureSession and
// AVCaptureAudioDataOutput over fake microphones. A running session has one
// thread that makes a sample buffer every frames_per_buffer / rate seconds of
// real time, time-stamped on the host clock from the moment the session
// started running, and hands it to the output's delegate on the output's
// queue. Time stamps follow the sample count exactly, whatever the thread's
// lateness. A device of the sound server records its source instead, each
// buffer stamped with when its sound was heard.
#include "mac/standin/avcapture/capture.hpp"

#include "mac/standin/avcapture/sound.hpp"
#include "mac/standin/config.hpp"

#include "mac/platform/audio_capture.hpp"
#include "mac/platform/block.hpp"
#include "mac/standin/dispatch/dispatch.hpp"
#include "mac/standin/foundation/foundation.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <thread>

namespace standin::avcapture {
namespace {

// The lock guards the other fields. It is held only for short reads and writes, never while the
// sound server is asked.
struct Settings {
    std::mutex lock;
    std::vector<Microphone> microphones{Microphone{}};
    bool chosen = false;  // microphones set rather than found
    NSInteger status = AVAuthorizationStatusAuthorized;
    // Used only when access is requested while the status is still not determined.
    bool answer = true;
    int requests = 0;
};

// The object is never deleted, so its mutex outlives the program's static objects and a thread
// still running at exit can lock it.
Settings& settings() {
    static auto* s = new Settings;
    return *s;
}

// Bumped by every unplugging; a device found before is gone, and its
// session's thread stops delivering once it sees a number other than the
// device's.
std::atomic<uint64_t> unplugged{0};

// The devices there are now: the server's are looked up each time, as
// microphones come and go.
std::vector<Microphone> current_microphones() {
    const bool from_server = current_config().sound;
    {
        // This scope gives the lock back before the server is asked, which can take about a
        // second; other callers of the settings would otherwise wait as long.
        std::lock_guard guard(settings().lock);
        if (settings().chosen || !from_server) return settings().microphones;
    }
    std::vector<Microphone> found;
    // When no server answers, the list is empty: there are then no devices at all, not the silent
    // fake one.
    for (const sound::Source& source : sound::microphones().value_or(std::vector<sound::Source>{})) {
        Microphone m;
        m.name = source.description;
        m.unique_id = source.name;
        m.server_source = source.name;
        // Two channels are asked for whatever the source has. The rate, buffer size, float samples
        // and interleaving stay at their defaults; listen() needs the last two, as it passes on
        // the stream's floats unchanged.
        m.channels = 2;
        found.push_back(std::move(m));
    }
    return found;
}

NSInteger current_status() {
    std::lock_guard guard(settings().lock);
    return settings().status;
}

bool is_audio(id media_type) { return objects_equal(media_type, AVMediaTypeAudio); }

struct DeviceObject : Object {
    // A copy, so changing the list of microphones later leaves devices already handed out as they
    // were.
    Microphone microphone;
    uint64_t plugged = 0;  // the unplugging count when the device was found
};

struct InputObject : Object {
    // Holds a reference taken in input_with_device and given back by the destructor.
    id device = nullptr;
    ~InputObject() { release(device); }
};

struct OutputObject : Object {
    // Guards the delegate and the queue, which the application may replace while the session's
    // thread and the delegate's queue read them. The object holds a reference to both.
    std::mutex lock;
    id delegate = nullptr;
    id queue = nullptr;
    ~OutputObject() {
        release(delegate);
        release(queue);
    }
};

// What a session's thread and the session share; stopping waits for it.
struct Run {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
};

struct SessionObject : Object {
    std::mutex lock;
    id input = nullptr;
    id output = nullptr;
    id connection = nullptr;
    // Set together with the thread by session_start and cleared with it by halt(); not null means
    // that the session is running.
    std::shared_ptr<Run> run;
    std::thread thread;

    // Stops the thread and waits for it to end. The run and the thread are moved out under the
    // lock, so of two calls at once only one joins and the other returns straight away. It must
    // not be called on the session's own thread, which cannot join itself.
    void halt() {
        std::shared_ptr<Run> r;
        std::thread t;
        {
            // The lock is given back before the join, so isRunning can still be answered while the
            // thread finishes.
            std::lock_guard guard(lock);
            r = std::move(run);
            t = std::move(thread);
        }
        if (!r) return;
        {
            // Setting the flag under the run's lock keeps the thread from missing the wake-up
            // between testing the flag and going to sleep.
            std::lock_guard guard(r->lock);
            r->stop = true;
        }
        r->wake.notify_all();
        // After this no new buffer is queued, but those already on the delegate's queue are still
        // delivered; their blocks hold their own references.
        t.join();
    }

    ~SessionObject() {
        // Comes first because destroying a std::thread that has not been joined ends the process.
        halt();
        release(input);
        release(output);
        release(connection);
    }
};

Class device_class() {
    // Looked up once and kept, so the first call has to come after install_avcapture has defined
    // the class.
    static const Class cls = objc_getClass("AVCaptureDevice");
    return cls;
}

// Makes a new object on each call: two lookups of one microphone give different devices with the
// same unique ID.
id make_device(const Microphone& microphone) {
    id device = alloc(device_class());
    storage<DeviceObject>(device).microphone = microphone;
    storage<DeviceObject>(device).plugged = unplugged.load();
    return autorelease(device);
}

// ---- AVCaptureDevice -------------------------------------------------------

NSInteger device_status(Class, SEL, id media_type) {
    // Only the microphone has a status that can be set; other media types are answered as
    // authorised.
    return is_audio(media_type) ? current_status() : AVAuthorizationStatusAuthorized;
}

// Settles the status at once and reports it later. With the status at 0 and the answer set to
// false, the status becomes 2, the handler gets NO, and later requests get NO too without using
// the answer again.
void device_request(Class, SEL, id media_type, id handler) {
    bool granted = true;
    {
        Settings& s = settings();
        std::lock_guard guard(s.lock);
        if (is_audio(media_type)) {
            // Counts requests even when the status was already decided and nothing is left to ask.
            ++s.requests;
            if (s.status == AVAuthorizationStatusNotDetermined) {
                s.status = s.answer ? AVAuthorizationStatusAuthorized : AVAuthorizationStatusDenied;
            }
            granted = s.status == AVAuthorizationStatusAuthorized;
        }
    }
    // Tested only now, so that a request without a handler still counts and still decides the
    // status.
    if (handler == nullptr) return;
    // The answer comes later, on another thread, as the system's does.
    id block = retain(handler);
    // The result is captured by value: a status set before the block runs does not change the
    // answer it gives.
    dispatch::async(dispatch_get_global_queue(0, 0), [block, granted] {
        auto* literal = reinterpret_cast<objc::BlockLiteral*>(block);
        // A block's function takes the block itself as its first argument, ahead of the declared
        // BOOL.
        reinterpret_cast<void (*)(void*, BOOL)>(literal->invoke)(literal, granted ? YES : NO);
        release(block);
    });
}

id device_list(Class, SEL, id media_type) {
    std::vector<id> devices;
    if (is_audio(media_type)) {
        for (const Microphone& m : current_microphones()) devices.push_back(make_device(m));
    }
    // Other media types, and a machine without microphones, give an empty array rather than null.
    return autorelease(new_array(devices));
}

id device_default(Class, SEL, id media_type) {
    if (!is_audio(media_type)) return nullptr;
    const std::vector<Microphone> microphones = current_microphones();
    // The order of the list decides the default: the first one chosen, or the server's default
    // source, which sound::microphones() puts in front.
    return microphones.empty() ? nullptr : make_device(microphones.front());
}

id device_name(id self, SEL) { return autorelease(new_string(storage<DeviceObject>(self).microphone.name)); }
id device_unique_id(id self, SEL) {
    return autorelease(new_string(storage<DeviceObject>(self).microphone.unique_id));
}
BOOL device_has_media(id, SEL, id media_type) { return is_audio(media_type) ? YES : NO; }
// A device found at count 0 answers NO once unplugging makes the count 1, while one found after
// that stores 1 and answers YES.
BOOL device_connected(id self, SEL) { return storage<DeviceObject>(self).plugged == unplugged.load() ? YES : NO; }

// ---- AVCaptureDeviceInput --------------------------------------------------

id make_error(std::string_view text, NSInteger code) {
    static const id key = constant_string("NSLocalizedDescription");
    static const id domain = constant_string("AVFoundationErrorDomain");
    const id value = autorelease(new_string(text));
    // The method takes C arrays of objects and keys, so the addresses of the two variables serve
    // as arrays of one element.
    const id info = objc::send<id>(objc_getClass("NSDictionary"), sel("dictionaryWithObjects:forKeys:count:"),
                                   &value, &key, NSUInteger{1});
    return objc::send<id>(objc_getClass("NSError"), sel("errorWithDomain:code:userInfo:"), domain, code, info);
}

id input_with_device(Class self, SEL, id device, id* error) {
    // Cleared first, so that an error left from an earlier call does not look like a failure of
    // this one.
    if (error != nullptr) *error = nullptr;
    const NSInteger status = current_status();
    if (device == nullptr || !is_kind_of(device, device_class())) {
        if (error != nullptr) *error = make_error("Cannot use the device", -11814);
        return nullptr;
    }
    // A status that is not determined passes: the input is made, and session_start then has the
    // session deliver silence.
    if (status == AVAuthorizationStatusRestricted || status == AVAuthorizationStatusDenied) {
        if (error != nullptr) *error = make_error("Not authorized to use the microphone", -11852);
        return nullptr;
    }
    id input = alloc(self);
    storage<InputObject>(input).device = retain(device);
    return autorelease(input);
}

id input_device(id self, SEL) { return storage<InputObject>(self).device; }

// ---- AVCaptureAudioDataOutput ----------------------------------------------

void output_set_delegate(id self, SEL, id delegate, id queue) {
    OutputObject& out = storage<OutputObject>(self);
    // The new references are taken before the old ones are given up, so setting the same delegate
    // or queue again cannot free it in between.
    retain(delegate);
    retain(queue);
    std::lock_guard guard(out.lock);
    release(out.delegate);
    release(out.queue);
    out.delegate = delegate;
    out.queue = queue;
}

id output_delegate(id self, SEL) {
    OutputObject& out = storage<OutputObject>(self);
    std::lock_guard guard(out.lock);
    // Returned without a reference of its own, so it is good only as long as something else keeps
    // the delegate alive.
    return out.delegate;
}

id output_queue(id self, SEL) {
    OutputObject& out = storage<OutputObject>(self);
    std::lock_guard guard(out.lock);
    return out.queue;
}

// ---- the sound ---------------------------------------------------------------

CMSampleBufferRef wrap_buffer(std::span<const uint8_t> bytes, uint32_t frames, CMTime time,
                              CMFormatDescriptionRef format);

// One buffer of the microphone's sound from sample `first` on.
CMSampleBufferRef make_buffer(const Microphone& m, bool silent, int64_t first, CMTime time,
                              CMFormatDescriptionRef format) {
    const uint32_t frames = m.frames_per_buffer;
    const uint32_t bytes_per_sample = m.is_float ? 4 : 2;
    // Starts as zeros. The default microphone needs 1024 frames x 1 channel x 4 bytes = 4096
    // bytes.
    std::vector<uint8_t> bytes(std::size_t{frames} * m.channels * bytes_per_sample);
    for (uint32_t c = 0; c < m.channels; ++c) {
        for (uint32_t i = 0; i < frames; ++i) {
            double value = 0;
            if (!silent && m.tone_hz > 0) {
                // Time is counted from the session's first sample, not the buffer's, so the sine
                // runs on from one buffer to the next without a jump.
                const double t = static_cast<double>(first + i) / m.sample_rate;
                // With a peak of 0.5, channel 0 swings to 0.5 and channel 1 to 0.25.
                value = m.peak / (c + 1) * std::sin(2 * std::numbers::pi * m.tone_hz * t);
            }
            // Frame 3 of channel 1 of two is sample 3 x 2 + 1 = 7 when interleaved. Otherwise each
            // channel fills a block of its own, and with 1024 frames it is sample 1024 + 3 = 1027.
            const std::size_t index = m.interleaved ? std::size_t{i} * m.channels + c : std::size_t{c} * frames + i;
            uint8_t* at = bytes.data() + index * bytes_per_sample;
            if (m.is_float) {
                const auto f = static_cast<float>(value);
                std::memcpy(at, &f, 4);
            } else {
                // Without the clamp a peak above 1 would not fit in 16 bits. A value of 0.5
                // becomes 16383.5 and is rounded to 16384; floats above are stored unclamped.
                const auto s = static_cast<int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
                std::memcpy(at, &s, 2);
            }
        }
    }
    return wrap_buffer(bytes, frames, time, format);
}

// Copies the bytes into a new sample buffer, which the caller owns and must release.
CMSampleBufferRef wrap_buffer(std::span<const uint8_t> bytes, uint32_t frames, CMTime time,
                              CMFormatDescriptionRef format) {
    CMBlockBufferRef block = nullptr;
    // With no memory given, the block buffer provides its own of this size. The next call copies
    // the bytes in, so the caller may reuse or free its vector at once.
    CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, bytes.size(), nullptr, nullptr, 0, bytes.size(), 0, &block);
    CMBlockBufferReplaceDataBytes(bytes.data(), block, 0, bytes.size());
    CMSampleBufferRef sample = nullptr;
    CMAudioSampleBufferCreateReadyWithPacketDescriptions(nullptr, block, format, frames, time, nullptr, &sample);
    // The sample buffer keeps its own reference to the block.
    CFRelease(block);
    return sample;
}

// Describes the layout that make_buffer writes, so the two have to change together. The caller
// releases the result.
CMFormatDescriptionRef make_format(const Microphone& m) {
    const uint32_t bytes_per_sample = m.is_float ? 4 : 2;
    AudioStreamBasicDescription asbd{};
    asbd.mSampleRate = m.sample_rate;
    asbd.mFormatID = kAudioFormatLinearPCM;
    asbd.mFormatFlags = (m.is_float ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                        kAudioFormatFlagIsPacked | (m.interleaved ? 0 : kAudioFormatFlagIsNonInterleaved);
    // Without interleaving, a frame's size counts one channel only: two float channels take 8
    // bytes a frame interleaved and 4 otherwise.
    asbd.mBytesPerFrame = m.interleaved ? bytes_per_sample * m.channels : bytes_per_sample;
    asbd.mBytesPerPacket = asbd.mBytesPerFrame;
    // In linear PCM a packet is a single frame, hence the equal sizes above.
    asbd.mFramesPerPacket = 1;
    asbd.mChannelsPerFrame = m.channels;
    asbd.mBitsPerChannel = bytes_per_sample * 8;
    CMFormatDescriptionRef format = nullptr;
    CMAudioFormatDescriptionCreate(nullptr, &asbd, 0, nullptr, 0, nullptr, nullptr, &format);
    return format;
}

// Runs on the delegate's queue. The delegate is looked up now and not when the buffer was queued,
// so a buffer still waiting goes to the delegate set last.
void deliver(id output, id connection, CMSampleBufferRef sample) {
    static const SEL did_output = sel("captureOutput:didOutputSampleBuffer:fromConnection:");
    id delegate = nullptr;
    {
        OutputObject& out = storage<OutputObject>(output);
        std::lock_guard guard(out.lock);
        // The reference keeps the delegate alive through the call if it is replaced meanwhile. The
        // lock is released before the call, so the delegate may itself set a new one without a
        // deadlock.
        delegate = retain(out.delegate);
    }
    // A delegate that does not implement the method is passed over, and the buffer goes unused.
    if (delegate != nullptr && class_respondsToSelector(delegate->isa, did_output)) {
        objc::send<void>(delegate, did_output, output, reinterpret_cast<id>(sample), connection);
    }
    release(delegate);
}

// Queues the buffer (taken over) for the output's delegate.
void hand_over(id output, id connection, CMSampleBufferRef sample) {
    id queue = nullptr;
    {
        OutputObject& out = storage<OutputObject>(output);
        std::lock_guard guard(out.lock);
        queue = retain(out.queue);
    }
    // Without a queue the buffer is dropped; later buffers keep their own time stamps, so the gap
    // shows.
    if (queue == nullptr) {
        CFRelease(sample);
        return;
    }
    // These references belong to the block, which may run after the session and its thread have
    // gone.
    retain(output);
    retain(connection);
    dispatch::async(queue, [output, connection, sample] {
        deliver(output, connection, sample);
        CFRelease(sample);
        release(connection);
        release(output);
    });
    release(queue);
}

// The thread of a fake microphone. It owns the references to the output and connection that
// session_start took for it, and releases them on its way out.
void generate(std::shared_ptr<Run> run, Microphone m, uint64_t plugged, bool silent, id output, id connection) {
    pthread_setname_np(pthread_self(), "standin-mic");
    using Clock = std::chrono::steady_clock;
    // The two clocks are read one after the other so that waiting and time stamps start from the
    // same moment: the steady clock paces the loop, the host clock marks the buffers.
    const Clock::time_point start = Clock::now();
    const CMTime host_start = CMClockGetTime(CMClockGetHostTimeClock());
    CMFormatDescriptionRef format = make_format(m);
    for (int64_t k = 0;; ++k) {
        // Both times below are worked out from this count, so rounding never adds up. At 48000 Hz
        // with 1024 frames, buffer 1 starts at sample 1024, is stamped 21,333,333 ns after the
        // start and is ready at 42,666,666 ns.
        const int64_t first = k * m.frames_per_buffer;
        // A buffer is ready once its last sample has been "heard".
        const auto ready = start + std::chrono::nanoseconds((first + m.frames_per_buffer) * 1'000'000'000 / m.sample_rate);
        {
            std::unique_lock guard(run->lock);
            // True means that the session was stopped, false that the buffer's time has come. A
            // thread that is late does not sleep here, and so catches up.
            if (run->wake.wait_until(guard, ready, [&] { return run->stop; })) break;
        }
        // Tested after the wait, so an unplugging during it already holds back this buffer.
        if (unplugged.load() != plugged) {
            // Gone: the thread only waits to be stopped.
            std::unique_lock guard(run->lock);
            run->wake.wait(guard, [&] { return run->stop; });
            break;
        }
        const int64_t offset_ns = first * 1'000'000'000 / m.sample_rate;
        // The offset is in nanoseconds and is added as it is, which needs a host clock whose
        // timescale is a billion.
        const CMTime time{host_start.value + offset_ns, host_start.timescale, kCMTimeFlags_Valid, 0};
        hand_over(output, connection, make_buffer(m, silent, first, time, format));
    }
    CFRelease(format);
    release(connection);
    release(output);
}

// The session's thread for a device of the sound server.
void listen(std::shared_ptr<Run> run, Microphone m, bool silent, id output, id connection) {
    pthread_setname_np(pthread_self(), "standin-mic");
    // Takes the lock for each look, as halt() sets the flag from another thread.
    const auto stopped = [&] {
        std::lock_guard guard(run->lock);
        return run->stop;
    };
    // Opened on this thread, so startRunning does not wait for the server. If it fails, the loop
    // is skipped and the thread only waits to be stopped.
    std::unique_ptr<sound::Stream> stream =
        sound::Stream::open(m.server_source, m.sample_rate, m.channels, m.frames_per_buffer);
    CMFormatDescriptionRef format = make_format(m);
    // Reused for each read, which is fine because wrap_buffer copies it.
    std::vector<float> samples(std::size_t{m.frames_per_buffer} * m.channels);
    while (stream && !stopped()) {
        // Stopping does not interrupt a read: halt() waits until the current one returns.
        if (!stream->read(samples)) break;
        // The source is read even when silent, so buffers come at its real pace and only their
        // contents are zeroed.
        if (silent) std::fill(samples.begin(), samples.end(), 0.0f);
        const std::span bytes(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * sizeof(float));
        // heard_at moves the stream's clock on by one read, so it has to be called exactly once
        // after each.
        hand_over(output, connection,
                  wrap_buffer(bytes, m.frames_per_buffer, stream->heard_at(m.frames_per_buffer, m.sample_rate),
                              format));
    }
    // Closed before the wait, so the server is not left with an open recording until the session
    // is stopped.
    stream.reset();
    // A server that went away leaves a session that runs and delivers
    // nothing, as an unplugged device does.
    {
        std::unique_lock guard(run->lock);
        run->wake.wait(guard, [&] { return run->stop; });
    }
    CFRelease(format);
    release(connection);
    release(output);
}

// ---- AVCaptureSession ------------------------------------------------------

BOOL session_can_add_input(id self, SEL, id input) {
    SessionObject& s = storage<SessionObject>(self);
    std::lock_guard guard(s.lock);
    // A session takes one input; a second is refused, as are null and objects of another class.
    return input != nullptr && is_kind_of(input, objc_getClass("AVCaptureDeviceInput")) && s.input == nullptr ? YES
                                                                                                                : NO;
}

void session_add_input(id self, SEL sel, id input) {
    // The check takes the session's lock itself, so it has to come before the guard below: the
    // mutex is not recursive.
    if (session_can_add_input(self, sel, input) == NO) fatal("-[AVCaptureSession addInput:]: cannot add the input");
    SessionObject& s = storage<SessionObject>(self);
    std::lock_guard guard(s.lock);
    s.input = retain(input);
}

BOOL session_can_add_output(id self, SEL, id output) {
    SessionObject& s = storage<SessionObject>(self);
    std::lock_guard guard(s.lock);
    return output != nullptr && is_kind_of(output, objc_getClass("AVCaptureAudioDataOutput")) && s.output == nullptr
               ? YES
               : NO;
}

void session_add_output(id self, SEL sel, id output) {
    if (session_can_add_output(self, sel, output) == NO) {
        fatal("-[AVCaptureSession addOutput:]: cannot add the output");
    }
    SessionObject& s = storage<SessionObject>(self);
    std::lock_guard guard(s.lock);
    s.output = retain(output);
    // Made along with the output, and passed to the delegate with each buffer.
    s.connection = alloc(objc_getClass("AVCaptureConnection"));
}

void session_start(id self, SEL) {
    SessionObject& s = storage<SessionObject>(self);
    std::lock_guard guard(s.lock);
    // Starting a running session, or one without both an input and an output, does nothing.
    if (s.run || s.input == nullptr || s.output == nullptr) return;
    const DeviceObject& device = storage<DeviceObject>(storage<InputObject>(s.input).device);
    const Microphone m = device.microphone;
    // A zero rate would divide by zero in generate(), and zero frames or channels would make empty
    // buffers; such a session stays stopped.
    if (m.sample_rate == 0 || m.channels == 0 || m.frames_per_buffer == 0) return;
    // Read once at the start: access granted later is heard only after the session is stopped and
    // started again.
    const bool silent = current_status() != AVAuthorizationStatusAuthorized;
    s.run = std::make_shared<Run>();
    if (m.server_source.empty()) {
        // The count is the one from when the device was found, so a session started on a device
        // already unplugged runs but delivers nothing.
        s.thread = std::thread(generate, s.run, m, device.plugged, silent, retain(s.output), retain(s.connection));
    } else {
        s.thread = std::thread(listen, s.run, m, silent, retain(s.output), retain(s.connection));
    }
}

void session_stop(id self, SEL) { storage<SessionObject>(self).halt(); }

BOOL session_running(id self, SEL) {
    SessionObject& s = storage<SessionObject>(self);
    std::lock_guard guard(s.lock);
    // Looks at the run and not at what the thread does, so a session whose device has gone still
    // answers YES until it is stopped.
    return s.run ? YES : NO;
}

}  // namespace

void install_avcapture() {
    using objc::method;
    // The strings are Objective-C type encodings: the result, the object and selector, then the
    // arguments, with @? for a block. Instance methods come first, class methods second.
    define_class<DeviceObject>("AVCaptureDevice", "NSObject",
                               {
                                   method<"@@:">("localizedName", &device_name),
                                   method<"@@:">("uniqueID", &device_unique_id),
                                   method<"c@:@">("hasMediaType:", &device_has_media),
                                   method<"c@:">("isConnected", &device_connected),
                               },
                               {
                                   method<"q@:@">("authorizationStatusForMediaType:", &device_status),
                                   method<"v@:@@?">("requestAccessForMediaType:completionHandler:", &device_request),
                                   method<"@@:@">("devicesWithMediaType:", &device_list),
                                   method<"@@:@">("defaultDeviceWithMediaType:", &device_default),
                               });
    // Defined before AVCaptureDeviceInput, which names it as its superclass.
    define_class(ClassSpec{.name = "AVCaptureInput", .superclass = "NSObject"});
    define_class<InputObject>("AVCaptureDeviceInput", "AVCaptureInput",
                              {method<"@@:">("device", &input_device)},
                              {method<"@@:@^@">("deviceInputWithDevice:error:", &input_with_device)});
    define_class(ClassSpec{.name = "AVCaptureOutput", .superclass = "NSObject"});
    define_class<OutputObject>("AVCaptureAudioDataOutput", "AVCaptureOutput",
                               {
                                   method<"v@:@@">("setSampleBufferDelegate:queue:", &output_set_delegate),
                                   method<"@@:">("sampleBufferDelegate", &output_delegate),
                                   method<"@@:">("sampleBufferCallbackQueue", &output_queue),
                               });
    // Has no methods or storage of its own; it only gives the delegate an object to receive.
    define_class(ClassSpec{.name = "AVCaptureConnection", .superclass = "NSObject"});
    define_class<SessionObject>("AVCaptureSession", "NSObject",
                                {
                                    method<"c@:@">("canAddInput:", &session_can_add_input),
                                    method<"v@:@">("addInput:", &session_add_input),
                                    method<"c@:@">("canAddOutput:", &session_can_add_output),
                                    method<"v@:@">("addOutput:", &session_add_output),
                                    method<"v@:">("startRunning", &session_start),
                                    method<"v@:">("stopRunning", &session_stop),
                                    method<"c@:">("isRunning", &session_running),
                                });
}

// Takes effect at the next lookup. An empty list is kept as chosen and means a machine without
// microphones.
void set_microphones(std::vector<Microphone> microphones) {
    std::lock_guard guard(settings().lock);
    settings().microphones = std::move(microphones);
    settings().chosen = true;
}

void find_microphones() {
    std::lock_guard guard(settings().lock);
    // The default is put back because current_microphones returns this list when sound does not
    // come from the server.
    settings().microphones = {Microphone{}};
    settings().chosen = false;
}

// Sessions already running keep the sound or silence they started with. Setting 0 again lets the
// next request use the answer once more.
void set_authorization(NSInteger status) {
    std::lock_guard guard(settings().lock);
    settings().status = status;
}

void set_request_answer(bool grant) {
    std::lock_guard guard(settings().lock);
    settings().answer = grant;
}

// A count rather than a flag, so that devices found afterwards match the new number and work
// without anything being reset.
void unplug_microphones() { unplugged.fetch_add(1); }

int requests_made() {
    std::lock_guard guard(settings().lock);
    return settings().requests;
}

}  // namespace standin::avcapture
