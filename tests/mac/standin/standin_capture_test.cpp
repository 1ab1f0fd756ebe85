// The stand-in's microphones: devices, authorisation, and sample buffers of
// the configured rate and shape delivered on the output's queue.
#include "mac/bridge/bridge.hpp"
#include "mac/platform/audio_capture.hpp"
#include "mac/platform/block.hpp"
#include "mac/platform/dispatch.hpp"
#include "mac/standin/avcapture/capture.hpp"
#include "mac/standin/dispatch/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using objc::selector;
using objc::send;
using standin::avcapture::Microphone;

// A class is itself an object, so the result can be the receiver of class messages.
id cls(const char* name) { return objc::as_id(objc_getClass(name)); }

class StandinCapture : public ::testing::Test {
protected:
    // The microphones, the authorisation and the prepared answer are settings of the whole
    // process, so each test has to put them back or the next one would start from its leftovers.
    void TearDown() override {
        standin::avcapture::set_microphones({Microphone{}});
        standin::avcapture::set_authorization(AVAuthorizationStatusAuthorized);
        standin::avcapture::set_request_answer(true);
    }
    // It opens before the test body and drains after TearDown, when the fixture is destroyed, so
    // autoreleased devices and inputs last for the whole test.
    objc::AutoreleasePool pool_;
};

// What the delegate saw of each buffer.
struct Delivery {
    std::string queue;
    AudioStreamBasicDescription format{};
    int64_t time_ns = 0;
    int64_t frames = 0;
    // One byte vector per audio buffer: split stereo gives two, interleaved sound one. The bytes
    // are copies, because the sample isn't kept after the callback.
    std::vector<std::vector<uint8_t>> buffers;
};

// The lock guards the vector between the queue's thread, which appends, and the test's thread,
// which polls and empties it.
struct Received {
    std::mutex lock;
    std::vector<Delivery> all;
};

// The delegate method has no user data to carry a destination, so the tests share this one.
// collect empties it before returning, which keeps one test's buffers out of the next.
Received& received() {
    static Received r;
    return r;
}

// Runs on the output's queue. It copies everything the test wants out of the sample, and on the
// way checks the three uses of the buffer-list call: asking for the size, offering too little
// room, and fetching the list.
void on_sample(id, SEL, id, id sample_object, id) {
    auto sample = reinterpret_cast<CMSampleBufferRef>(sample_object);
    Delivery d;
    d.queue = standin::dispatch::current_label();
    d.format = *CMAudioFormatDescriptionGetStreamBasicDescription(CMSampleBufferGetFormatDescription(sample));
    const CMTime time = CMSampleBufferGetPresentationTimeStamp(sample);
    // The product is taken in 128 bits: with a timescale of 1'000'000'000, a 64-bit one would
    // overflow once the time passed about 9.2 seconds.
    d.time_ns = static_cast<int64_t>(static_cast<__int128>(time.value) * 1'000'000'000 / time.timescale);
    d.frames = CMSampleBufferGetNumSamples(sample);
    size_t needed = 0;
    // With no list given, the call only reports how many bytes the list needs.
    EXPECT_EQ(CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(sample, &needed, nullptr, 0, nullptr, nullptr, 0,
                                                                      nullptr),
              0);
    // Raw bytes are used because AudioBufferList declares room for a single buffer, while split
    // stereo needs two entries.
    alignas(16) uint8_t storage[136];
    auto* list = reinterpret_cast<AudioBufferList*>(storage);
    CMBlockBufferRef block = nullptr;
    // One byte less than the size just reported has to be refused.
    EXPECT_EQ(CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(sample, nullptr, list, needed - 1, nullptr,
                                                                      nullptr, 0, &block),
              kCMSampleBufferError_ArrayTooSmall);
    EXPECT_EQ(CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
                  sample, nullptr, list, sizeof storage, nullptr, nullptr,
                  kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment, &block),
              0);
    const AudioBuffer* buffers = list->mBuffers;
    for (uint32_t i = 0; i < list->mNumberBuffers; ++i) {
        const auto* bytes = static_cast<const uint8_t*>(buffers[i].mData);
        d.buffers.emplace_back(bytes, bytes + buffers[i].mDataByteSize);
    }
    // The call handed over a retained block, which keeps the memory behind mData alive. It is let
    // go only after the bytes have been copied.
    CFRelease(block);
    // Taken this late so that the copying above doesn't hold up the polling thread.
    std::lock_guard guard(received().lock);
    received().all.push_back(std::move(d));
}

// Defining the class again under the same name gives back the existing one, so each test can call
// this. The caller owns the new object; start_session passes that ownership on to the output.
id mic_output_delegate() {
    static const objc::MethodSpec methods[] = {
        objc::method<"v@:@@@">("captureOutput:didOutputSampleBuffer:fromConnection:", &on_sample),
    };
    return send<id>(objc::as_id(objc::define_class("StandinTestMicOut", "NSObject", methods)), selector("new"));
}

// A session on the default microphone (or none when it cannot be made).
id start_session(dispatch_queue_t queue, id delegate) {
    const id device = send<id>(cls("AVCaptureDevice"), selector("defaultDeviceWithMediaType:"), AVMediaTypeAudio);
    id error = nullptr;
    const id input = send<id>(cls("AVCaptureDeviceInput"), selector("deviceInputWithDevice:error:"), device, &error);
    // This is the path taken when permission is denied or restricted.
    if (input == nullptr) return nullptr;
    const id session = send<id>(cls("AVCaptureSession"), selector("new"));
    EXPECT_EQ(send<BOOL>(session, selector("canAddInput:"), input), YES);
    send<void>(session, selector("addInput:"), input);
    // The same question as before the add now gets NO, since the input is already part of the
    // session.
    EXPECT_EQ(send<BOOL>(session, selector("canAddInput:"), input), NO);
    const id output = send<id>(cls("AVCaptureAudioDataOutput"), selector("new"));
    send<void>(output, selector("setSampleBufferDelegate:queue:"), delegate, queue);
    send<void>(delegate, selector("release"));  // the output holds it now
    EXPECT_EQ(send<BOOL>(session, selector("canAddOutput:"), output), YES);
    send<void>(session, selector("addOutput:"), output);
    send<void>(output, selector("release"));
    // Started last, when the delegate, queue and output are all in place, so the first buffer
    // already has somewhere to go. The caller owns the returned session and must release it.
    send<void>(session, selector("startRunning"));
    return session;
}

// Waits for at least count deliveries, then stops the session and returns all that arrived. It can
// return more than count, and fewer if 20 seconds pass, so callers that need a minimum check the
// size. The queue must be serial, because the flush below relies on its order.
std::vector<Delivery> collect(std::size_t count, dispatch_queue_t queue, id session) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard guard(received().lock);
            if (received().all.size() >= count || std::chrono::steady_clock::now() > deadline) break;
        }
        // The sleep is outside the locked block; otherwise on_sample could hardly get in to add a
        // buffer.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    send<void>(session, selector("stopRunning"));
    EXPECT_EQ(send<BOOL>(session, selector("isRunning")), NO);
    // What was queued before the stop is delivered; nothing comes after.
    dispatch_sync_f(queue, nullptr, [](void*) {});
    std::vector<Delivery> out;
    {
        std::lock_guard guard(received().lock);
        // Swapping leaves the shared vector empty, so anything found there after the pause below
        // must have arrived after the stop.
        out.swap(received().all);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard guard(received().lock);
    EXPECT_TRUE(received().all.empty());
    return out;
}

TEST_F(StandinCapture, ListsTheConfiguredMicrophonesDefaultFirst) {
    Microphone usb;
    usb.name = "USB Mic";
    usb.unique_id = "usb";
    // The order matters: the first entry is the one answered as the default device, and the USB
    // one comes back at index 1.
    standin::avcapture::set_microphones({Microphone{}, usb});
    const id devices = send<id>(cls("AVCaptureDevice"), selector("devicesWithMediaType:"), AVMediaTypeAudio);
    ASSERT_EQ(send<NSUInteger>(devices, selector("count")), 2u);
    EXPECT_EQ(objc::string_from_nsstring(send<id>(send<id>(devices, selector("objectAtIndex:"), NSUInteger{1}),
                                                  selector("localizedName"))),
              "USB Mic");
    EXPECT_EQ(objc::string_from_nsstring(send<id>(
                  send<id>(cls("AVCaptureDevice"), selector("defaultDeviceWithMediaType:"), AVMediaTypeAudio),
                  selector("localizedName"))),
              "Stand-in Microphone");
    EXPECT_EQ(send<NSUInteger>(send<id>(cls("AVCaptureDevice"), selector("devicesWithMediaType:"), AVMediaTypeVideo),
                               selector("count")),
              0u);
    // With no microphones there is no default device, and the answer is null instead of an object.
    standin::avcapture::set_microphones({});
    EXPECT_EQ(send<id>(cls("AVCaptureDevice"), selector("defaultDeviceWithMediaType:"), AVMediaTypeAudio), nullptr);
}

TEST_F(StandinCapture, DeliversBuffersOfTheConfiguredRateAndShapeOnTheQueue) {
    Microphone m;
    m.sample_rate = 44100;
    m.channels = 2;
    m.is_float = false;
    m.interleaved = false;
    // 441 frames at 44100 Hz last exactly 10 ms, so the expected time stamps are whole nanoseconds
    // and can be compared for equality.
    m.frames_per_buffer = 441;
    m.tone_hz = 1000;
    m.peak = 0.5;
    standin::avcapture::set_microphones({m});
    const dispatch_queue_t queue = dispatch_queue_create(
        "vorlanta.mic", dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_UTILITY, 0));
    // Read before the session starts, on the clock the time stamps are compared with, so that no
    // buffer can carry an earlier time.
    const int64_t before = CMClockGetTime(CMClockGetHostTimeClock()).value;
    const id session = start_session(queue, mic_output_delegate());
    ASSERT_NE(session, nullptr);
    const auto got = collect(12, queue, session);
    ASSERT_GE(got.size(), 12u);
    EXPECT_GE(got[0].time_ns, before);
    for (std::size_t k = 0; k < got.size(); ++k) {
        const Delivery& d = got[k];
        EXPECT_EQ(d.queue, "vorlanta.mic");
        EXPECT_EQ(d.format.mSampleRate, 44100);
        EXPECT_EQ(d.format.mChannelsPerFrame, 2u);
        EXPECT_EQ(d.format.mBitsPerChannel, 16u);
        // The mask keeps just the two flags under test: the non-interleaved one must be set and
        // the float one clear.
        EXPECT_EQ(d.format.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved),
                  kAudioFormatFlagIsNonInterleaved);
        ASSERT_EQ(d.frames, 441);
        // Each buffer starts 441 samples (10 ms) after the one before.
        EXPECT_EQ(d.time_ns - got[0].time_ns, static_cast<int64_t>(k) * 10'000'000) << k;
        ASSERT_EQ(d.buffers.size(), 2u);
        for (int c = 0; c < 2; ++c) {
            // Each channel has its own buffer of 441 two-byte samples, 882 bytes.
            ASSERT_EQ(d.buffers[c].size(), 441u * 2);
            // A step of 37 checks 12 samples per channel, from 0 to 407, spread over the buffer.
            for (int i = 0; i < 441; i += 37) {
                int16_t s = 0;
                std::memcpy(&s, d.buffers[c].data() + i * 2, 2);
                // Time counts on from the first buffer, so the tone must continue across buffers
                // without a jump: sample 37 of buffer 1 is number 478 overall.
                const double t = static_cast<double>(static_cast<int64_t>(k) * 441 + i) / 44100;
                // The second channel has half the peak of the first, 0.25 against 0.5, so swapped
                // or duplicated channels would show. The tolerance of 1 leaves room for either way
                // of rounding to an integer.
                const double want = 0.5 / (c + 1) * std::sin(2 * std::numbers::pi * 1000 * t) * 32767;
                EXPECT_NEAR(s, want, 1.0) << "buffer " << k << " channel " << c << " sample " << i;
            }
        }
    }
    send<void>(session, selector("release"));
    dispatch_release(queue);
}

TEST_F(StandinCapture, WithoutPermissionNoInputOrSilence) {
    const id device = send<id>(cls("AVCaptureDevice"), selector("defaultDeviceWithMediaType:"), AVMediaTypeAudio);
    for (const NSInteger status : {AVAuthorizationStatusDenied, AVAuthorizationStatusRestricted}) {
        standin::avcapture::set_authorization(status);
        EXPECT_EQ(send<NSInteger>(cls("AVCaptureDevice"), selector("authorizationStatusForMediaType:"),
                                  AVMediaTypeAudio),
                  status);
        // Declared inside the loop so that an error from the first status can't stand in for a
        // missing one from the second.
        id error = nullptr;
        EXPECT_EQ(send<id>(cls("AVCaptureDeviceInput"), selector("deviceInputWithDevice:error:"), device, &error),
                  nullptr);
        EXPECT_NE(error, nullptr);
    }
    // Not yet asked: the input exists but hears nothing.
    Microphone loud;
    // A tone is configured so that the zeros checked below reflect the missing permission and not
    // a microphone with nothing to play.
    loud.tone_hz = 440;
    loud.frames_per_buffer = 480;
    standin::avcapture::set_microphones({loud});
    standin::avcapture::set_authorization(AVAuthorizationStatusNotDetermined);
    const dispatch_queue_t queue = dispatch_queue_create("vorlanta.mic", DISPATCH_QUEUE_SERIAL);
    const id session = start_session(queue, mic_output_delegate());
    ASSERT_NE(session, nullptr);
    for (const Delivery& d : collect(3, queue, session)) {
        for (const auto& buffer : d.buffers) {
            // Comparing bytes works for any sample format here, since silence is all zero bits in
            // both integer and floating-point samples.
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
        }
    }
    send<void>(session, selector("release"));
    dispatch_release(queue);
}

std::atomic<int> answers{0};
std::atomic<bool> last_answer{false};

// A block's function receives the block itself as its first argument, unused here as nothing is
// captured. The answer is stored before the count goes up, so a thread that sees the new count
// also sees the answer that belongs to it.
void on_answer(void*, BOOL granted) {
    last_answer = granted != NO;
    answers.fetch_add(1);
}

TEST_F(StandinCapture, AskingSettlesAnUndeterminedStatusWithTheUsersAnswer) {
    // The block and its descriptor are static because a block marked global is not copied to the
    // heap: the handler may run after the request returns and still has to find them.
    static const objc::BlockDescriptor descriptor{0, sizeof(objc::BlockLiteral)};
    static const objc::BlockLiteral block{objc::global_block_isa(), objc::kBlockIsGlobal, 0,
                                          reinterpret_cast<void (*)()>(&on_answer), &descriptor};
    const id handler = reinterpret_cast<id>(const_cast<objc::BlockLiteral*>(&block));
    struct Case {
        NSInteger status;
        bool answer;
        NSInteger after;
    };
    // In the last case the prepared answer is yes, but the status was already settled as denied.
    // It stays denied, and the handler is told no.
    const Case cases[] = {
        {AVAuthorizationStatusNotDetermined, true, AVAuthorizationStatusAuthorized},
        {AVAuthorizationStatusNotDetermined, false, AVAuthorizationStatusDenied},
        {AVAuthorizationStatusDenied, true, AVAuthorizationStatusDenied},
    };
    for (const Case& c : cases) {
        standin::avcapture::set_authorization(c.status);
        standin::avcapture::set_request_answer(c.answer);
        // The number of requests adds up over the whole process, so only the increase is checked.
        // It rises by one even for a status that is already settled.
        const int asked = standin::avcapture::requests_made();
        const int before = answers.load();
        // The handler may be called on another thread after this returns, hence the wait for the
        // count to change before anything is checked.
        send<void>(cls("AVCaptureDevice"), selector("requestAccessForMediaType:completionHandler:"), AVMediaTypeAudio,
                   handler);
        while (answers.load() == before) std::this_thread::yield();
        EXPECT_EQ(last_answer.load(), c.after == AVAuthorizationStatusAuthorized);
        EXPECT_EQ(standin::avcapture::requests_made(), asked + 1);
        EXPECT_EQ(send<NSInteger>(cls("AVCaptureDevice"), selector("authorizationStatusForMediaType:"),
                                  AVMediaTypeAudio),
                  c.after);
    }
}

}  // namespace
