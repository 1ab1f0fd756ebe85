#include "mac/standin/screencapturekit/sck.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "mac/platform/audio_capture.hpp"
#include "mac/platform/block.hpp"
#include "mac/platform/objc.hpp"
#include "mac/standin/config.hpp"
#include "mac/standin/coregraphics/server.hpp"
#include "mac/standin/dispatch/dispatch.hpp"
#include "mac/standin/foundation/foundation.hpp"
#include "mac/standin/media/buffers.hpp"
#include "mac/standin/runtime.hpp"

namespace standin::sck {
namespace {

SEL sel(const char* name) { return sel_registerName(name); }

void call_block(id block, id first, id second) {
    auto* literal = reinterpret_cast<objc::BlockLiteral*>(block);
    reinterpret_cast<void (*)(void*, id, id)>(literal->invoke)(literal, first, second);
}

void call_error_block(id block, id error) {
    auto* literal = reinterpret_cast<objc::BlockLiteral*>(block);
    reinterpret_cast<void (*)(void*, id)>(literal->invoke)(literal, error);
}

struct DisplayObject : Object {
    uint32_t display = 0;
};
struct WindowObject : Object {
    uint32_t number = 0;
};
struct ContentObject : Object {
    id displays = nullptr;
    id windows = nullptr;
    ~ContentObject() {
        release(displays);
        release(windows);
    }
};
struct FilterObject : Object {
    uint32_t display = 0;
};
struct StreamConfig {
    uint64_t width = 0, height = 0;
    CGRect source{};
    uint32_t format = 0;
    CMTime interval{1, 30, kCMTimeFlags_Valid, 0};
};
struct ConfigObject : Object {
    StreamConfig config;
};

struct Run {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
};

struct StreamObject : Object {
    std::mutex lock;
    uint32_t display = 0;
    StreamConfig config;
    id output = nullptr;
    id queue = nullptr;
    std::shared_ptr<Run> run;
    std::thread thread;
    void halt() {
        std::shared_ptr<Run> r;
        std::thread t;
        {
            const std::lock_guard guard(lock);
            r = std::move(run);
            t = std::move(thread);
        }
        if (!r) return;
        {
            const std::lock_guard guard(r->lock);
            r->stop = true;
        }
        r->wake.notify_all();
        t.join();
    }
    ~StreamObject() {
        halt();
        release(output);
        release(queue);
    }
};

// ---- content ---------------------------------------------------------------------

void content_get(Class, SEL, id handler) {
    id content = nullptr;
    if (current_config().sck) {
        std::vector<id> displays, windows;
        for (const ws::Display& d : ws::displays()) {
            const id object = alloc(objc_getClass("SCDisplay"));
            storage<DisplayObject>(object).display = d.id;
            displays.push_back(autorelease(object));
        }
        for (const ws::WindowState& w : ws::windows_front_to_back()) {
            const id object = alloc(objc_getClass("SCWindow"));
            storage<WindowObject>(object).number = w.number;
            windows.push_back(autorelease(object));
        }
        content = alloc(objc_getClass("SCShareableContent"));
        storage<ContentObject>(content).displays = new_array(displays);
        storage<ContentObject>(content).windows = new_array(windows);
        autorelease(content);
    }
    retain(content);
    // The answer comes on another thread, as the system's does.
    dispatch::async(dispatch_get_global_queue(0, 0), [handler, content] {
        call_block(handler, content, nullptr);
        release(content);
    });
}

id content_displays(id self, SEL) { return storage<ContentObject>(self).displays; }
id content_windows(id self, SEL) { return storage<ContentObject>(self).windows; }
uint32_t display_id(id self, SEL) { return storage<DisplayObject>(self).display; }
uint32_t window_id(id self, SEL) { return storage<WindowObject>(self).number; }

id filter_init(id self, SEL, id display, id) {
    storage<FilterObject>(self).display = display ? storage<DisplayObject>(display).display : 0;
    return self;
}

// ---- configuration -----------------------------------------------------------------

void config_width(id self, SEL, NSUInteger v) { storage<ConfigObject>(self).config.width = v; }
void config_height(id self, SEL, NSUInteger v) { storage<ConfigObject>(self).config.height = v; }
void config_source(id self, SEL, CGRect r) { storage<ConfigObject>(self).config.source = r; }
void config_format(id self, SEL, uint32_t f) { storage<ConfigObject>(self).config.format = f; }
void config_interval(id self, SEL, CMTime t) { storage<ConfigObject>(self).config.interval = t; }
void config_cursor(id, SEL, BOOL) {}
void config_depth(id, SEL, NSInteger) {}

// ---- the stream ------------------------------------------------------------------------

id stream_init(id self, SEL, id filter, id config, id) {
    StreamObject& s = storage<StreamObject>(self);
    s.display = filter ? storage<FilterObject>(filter).display : 0;
    if (config != nullptr) s.config = storage<ConfigObject>(config).config;
    return self;
}

BOOL stream_add_output(id self, SEL, id output, NSInteger type, id queue, id* error) {
    if (error != nullptr) *error = nullptr;
    if (type != 0) return NO;  // no system sound here
    StreamObject& s = storage<StreamObject>(self);
    const std::lock_guard guard(s.lock);
    release(s.output);
    release(s.queue);
    s.output = retain(output);
    s.queue = retain(queue);
    return YES;
}

// The compositor's picture of the display area, fitted to the frame size by
// nearest sampling, as an unpremultiplied BGRA pixel buffer.
CVPixelBufferRef frame_of(uint32_t display, const StreamConfig& c) {
    const auto d = ws::display_with_id(display);
    if (!d || c.width == 0 || c.height == 0) return nullptr;
    ws::GrabRequest request;
    request.area = ws::Rect{d->bounds.x + c.source.origin.x, d->bounds.y + c.source.origin.y, c.source.size.width,
                            c.source.size.height};
    const auto surface = ws::grab(request);
    CVPixelBufferRef buffer = media::new_pixel_buffer(kCVPixelFormatType_32BGRA, static_cast<int>(c.width),
                                                      static_cast<int>(c.height));
    if (buffer == nullptr || !surface || surface->width == 0 || surface->height == 0) return buffer;
    for (uint64_t y = 0; y < c.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(buffer->planes[0].data() + y * buffer->strides[0]);
        const uint64_t sy = std::min<uint64_t>(y * surface->height / c.height, surface->height - 1);
        for (uint64_t x = 0; x < c.width; ++x) {
            const uint64_t sx = std::min<uint64_t>(x * surface->width / c.width, surface->width - 1);
            row[x] = surface->pixels[sy * surface->width + sx] | 0xFF000000u;
        }
    }
    return buffer;
}

void produce(std::shared_ptr<Run> run, id self) {
    pthread_setname_np(pthread_self(), "standin-sck");
    StreamObject& s = storage<StreamObject>(self);
    const double interval_s = s.config.interval.timescale > 0 && s.config.interval.value > 0
                                  ? static_cast<double>(s.config.interval.value) / s.config.interval.timescale
                                  : 1.0 / 30;
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(interval_s));
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock guard(run->lock);
            if (run->wake.wait_until(guard, next, [&] { return run->stop; })) break;
        }
        next += interval;
        CVPixelBufferRef frame = frame_of(s.display, s.config);
        if (frame == nullptr) continue;
        CMSampleBufferRef sample = media::new_image_sample(frame, CMClockGetTime(CMClockGetHostTimeClock()));
        id output = nullptr, queue = nullptr;
        {
            const std::lock_guard guard(s.lock);
            output = retain(s.output);
            queue = retain(s.queue);
        }
        if (output == nullptr || queue == nullptr) {
            CFRelease(sample);
            release(output);
            release(queue);
            continue;
        }
        retain(self);
        dispatch::async(queue, [self, output, sample] {
            objc::send<void>(output, sel("stream:didOutputSampleBuffer:ofType:"), self, reinterpret_cast<id>(sample),
                             NSInteger{0});
            CFRelease(sample);
            release(output);
            release(self);
        });
        release(queue);
    }
}

void stream_start(id self, SEL, id handler) {
    StreamObject& s = storage<StreamObject>(self);
    {
        const std::lock_guard guard(s.lock);
        if (!s.run) {
            s.run = std::make_shared<Run>();
            s.thread = std::thread(produce, s.run, self);
        }
    }
    dispatch::async(dispatch_get_global_queue(0, 0), [handler] { call_error_block(handler, nullptr); });
}

void stream_stop(id self, SEL, id handler) {
    storage<StreamObject>(self).halt();
    dispatch::async(dispatch_get_global_queue(0, 0), [handler] { call_error_block(handler, nullptr); });
}

}  // namespace

void install_sck() {
    using objc::method;
    define_class<ContentObject>("SCShareableContent", "NSObject",
                                {
                                    method<"@@:">("displays", &content_displays),
                                    method<"@@:">("windows", &content_windows),
                                },
                                {method<"v@:@?">("getShareableContentWithCompletionHandler:", &content_get)});
    define_class<DisplayObject>("SCDisplay", "NSObject", {method<"I@:">("displayID", &display_id)});
    define_class<WindowObject>("SCWindow", "NSObject", {method<"I@:">("windowID", &window_id)});
    define_class<FilterObject>("SCContentFilter", "NSObject",
                               {method<"@@:@@">("initWithDisplay:excludingWindows:", &filter_init)});
    define_class<ConfigObject>("SCStreamConfiguration", "NSObject",
                               {
                                   method<"v@:Q">("setWidth:", &config_width),
                                   method<"v@:Q">("setHeight:", &config_height),
                                   method<"v@:{CGRect={CGPoint=dd}{CGSize=dd}}">("setSourceRect:", &config_source),
                                   method<"v@:I">("setPixelFormat:", &config_format),
                                   method<"v@:{?=qiIq}">("setMinimumFrameInterval:", &config_interval),
                                   method<"v@:c">("setShowsCursor:", &config_cursor),
                                   method<"v@:q">("setQueueDepth:", &config_depth),
                               });
    define_class<StreamObject>("SCStream", "NSObject",
                               {
                                   method<"@@:@@@">("initWithFilter:configuration:delegate:", &stream_init),
                                   method<"c@:@q@^@">("addStreamOutput:type:sampleHandlerQueue:error:",
                                                      &stream_add_output),
                                   method<"v@:@?">("startCaptureWithCompletionHandler:", &stream_start),
                                   method<"v@:@?">("stopCaptureWithCompletionHandler:", &stream_stop),
                               });
    declare_protocol("SCStreamOutput");
}

}  // namespace standin::sck
