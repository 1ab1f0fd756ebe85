// Vision's text recognition classes: the request, the image request handler,
// the observations with their candidates and the boxes of candidate ranges.
#include "mac/standin/vision/vision.hpp"

#include "mac/standin/coregraphics/coregraphics.hpp"
#include "mac/standin/foundation/foundation.hpp"
#include "mac/standin/install.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

namespace standin::vision {
namespace {

// ---- test controls -------------------------------------------------------

struct Controls {
    // Guards the fields below, which tests set while requests may be running on another thread.
    std::mutex lock;
    // When set, stands in for the recogniser in each request until replaced. An empty list means
    // "no text found", which differs from none, where the recogniser runs.
    std::optional<std::vector<Observation>> script;
    // Bit n makes requests of level n fail: 2 fails only the fast level, 3 fails both.
    uint32_t failing = 0;
    std::vector<int64_t> performed;
};

Controls& controls() {
    static Controls c;
    return c;
}

// ---- storage -------------------------------------------------------------

struct RequestObject : Object {
    NSInteger level = 0;  // 0 accurate, 1 fast
    // Null until a perform succeeds for this request.
    id results = nullptr;  // retained NSArray
    ~RequestObject() { release(results); }
};

struct HandlerObject : Object {
    CGImageRef image = nullptr;  // retained
    ~HandlerObject() { release(image); }
};

// Every observation class shares this storage; only recognised-text
// observations have candidates.
struct ObservationObject : Object {
    CGRect box{};
    // Stays null for an observation without text.
    id candidates = nullptr;  // retained NSArray of VNRecognizedText
    ~ObservationObject() { release(candidates); }
};

// The ranges in boxes count UTF-16 units of text, the same units an NSRange from the caller uses.
struct TextObject : Object {
    std::string text;
    std::vector<RangeBox> boxes;
};

// The caller owns the result and must release or autorelease it. The class has to descend from
// VNObservation, since the box is written into that storage.
id new_observation(const char* class_name, CGRect box) {
    id object = alloc(objc_getClass(class_name));
    storage<ObservationObject>(object).box = box;
    return object;
}

// The error is autoreleased, as callers expect of an error handed back through a pointer. The two
// arrays live on the stack, which suffices because the dictionary takes their contents before the
// call returns.
id make_error(NSInteger code, std::string_view description) {
    static const id description_key = constant_string("NSLocalizedDescription");
    static const id domain = constant_string("com.apple.Vision");
    const std::array<id, 1> keys{description_key};
    const std::array<id, 1> values{autorelease(new_string(description))};
    const id info = objc::send<id>(objc_getClass("NSDictionary"), sel("dictionaryWithObjects:forKeys:count:"),
                                   values.data(), keys.data(), NSUInteger{1});
    return objc::send<id>(objc_getClass("NSError"), sel("errorWithDomain:code:userInfo:"),
                          domain, code, info);
}

// An NSArray (count 1) of recognised-text observations.
id observations_array(const std::vector<Observation>& found) {
    // The array retains what it holds, so each observation and candidate is released once it is
    // inside, leaving the array as its only owner. The caller owns the array itself.
    std::vector<id> items;
    for (const Observation& o : found) {
        id observation = new_observation("VNRecognizedTextObservation", o.box);
        if (o.text) {
            id candidate = alloc(objc_getClass("VNRecognizedText"));
            storage<TextObject>(candidate).text = *o.text;
            storage<TextObject>(candidate).boxes = o.boxes;
            storage<ObservationObject>(observation).candidates = new_array(std::span<const id>(&candidate, 1));
            release(candidate);
        }
        items.push_back(observation);
    }
    id array = new_array(items);
    for (id item : items) release(item);
    return array;
}

// Grey levels of an image in the layouts CGImageCreate accepts.
std::vector<uint8_t> grey_of(CGImageRef image) {
    const std::span<const uint8_t> bytes = image_bytes(image);
    // The low five bits hold the alpha layout and bits 12 to 14 the byte order. Little-endian
    // order reverses the four bytes of a pixel, so x R G B, the starting assumption below, is
    // stored as B G R x.
    const bool skip_first = (image->bitmap_info & 0x1F) == kCGImageAlphaNoneSkipFirst;
    const bool little = (image->bitmap_info & (7u << 12)) == kCGBitmapByteOrder32Little;
    // Byte positions of red, green and blue within a pixel.
    size_t r = 1, g = 2, b = 3;
    if (skip_first && little) r = 2, g = 1, b = 0;    // B G R x
    if (!skip_first && little) r = 3, g = 2, b = 1;   // x B G R
    if (!skip_first && !little) r = 0, g = 1, b = 2;  // R G B x
    std::vector<uint8_t> grey(image->width * image->height);
    for (size_t y = 0; y < image->height; ++y) {
        // Source rows may be padded, so they are stepped by bytes_per_row, while the result is
        // packed at one byte per pixel.
        const uint8_t* row = bytes.data() + y * image->bytes_per_row;
        for (size_t x = 0; x < image->width; ++x) {
            const uint8_t* p = row + x * 4;
            // The weights add up to 1000, so white stays 255 and the sum always fits a byte; pure
            // red gives 255 * 299 / 1000 = 76.
            grey[y * image->width + x] = static_cast<uint8_t>((p[r] * 299u + p[g] * 587u + p[b] * 114u) / 1000u);
        }
    }
    return grey;
}

// ---- VNRecognizeTextRequest ---------------------------------------------

id request_init(id self, SEL) { return self; }
// Returned without a retain: the array belongs to the request and is released when a later perform
// replaces it.
id request_results(id self, SEL) { return storage<RequestObject>(self).results; }
NSInteger request_level(id self, SEL) { return storage<RequestObject>(self).level; }
void request_set_level(id self, SEL, NSInteger level) { storage<RequestObject>(self).level = level; }

// ---- VNImageRequestHandler -----------------------------------------------

id handler_init(id self, SEL, CGImageRef image, id) {
    // An initialiser that fails must release the object alloc made, since the caller gets only
    // null back.
    if (image == nullptr) {
        release(self);
        return nullptr;
    }
    // Held until the handler goes, so the caller may release its image and perform more than once.
    retain(image);
    storage<HandlerObject>(self).image = image;
    return self;
}

// Runs the requests in order on the calling thread and stops at the first failure. Requests before
// it keep their new results, the failed one and those after it keep what they had. A request of
// another kind is passed over without an error.
BOOL handler_perform(id self, SEL, id requests, id* error) {
    static const SEL count = sel("count");
    static const SEL at = sel("objectAtIndex:");
    const Class text_request = objc_getClass("VNRecognizeTextRequest");
    const auto n = objc::send<NSUInteger>(requests, count);
    for (NSUInteger i = 0; i < n; ++i) {
        const id request = objc::send<id>(requests, at, i);
        if (!is_kind_of(request, text_request)) continue;
        RequestObject& r = storage<RequestObject>(request);
        std::optional<std::vector<Observation>> found;
        {
            // The script is copied out under the lock, and the lock is dropped before the slow
            // recognition, so tests can change the controls meanwhile.
            Controls& c = controls();
            const std::lock_guard guard(c.lock);
            // Recorded before the failure check, so attempts made to fail are counted too.
            c.performed.push_back(r.level);
            // The range test comes first because shifting by a negative count or by 32 or more is
            // undefined. With a mask of 2, level 1 gives 2 >> 1 & 1 = 1 and fails, while level 0
            // passes.
            if (r.level >= 0 && r.level < 32 && (c.failing >> r.level & 1) != 0) {
                if (error != nullptr) *error = make_error(9, "The request could not be performed.");
                return NO;
            }
            found = c.script;
        }
        if (!found) {
            const CGImageRef image = storage<HandlerObject>(self).image;
            const std::vector<uint8_t> grey = grey_of(image);
            // The grey picture has no row padding, so its stride equals its width.
            found = recognize_grey(grey, image->width, image->height, image->width);
            if (!found) {
                if (error != nullptr) *error = make_error(11, "Text recognition is not available.");
                return NO;
            }
        }
        // The old results go only once new ones are found; the request then takes over the new
        // array's ownership, so no retain is needed.
        release(r.results);
        r.results = observations_array(*found);
    }
    return YES;
}

// ---- observations ----------------------------------------------------------

CGRect observation_box(id self, SEL) { return storage<ObservationObject>(self).box; }

id observation_top_candidates(id self, SEL, NSUInteger max) {
    const id all = storage<ObservationObject>(self).candidates;
    if (all == nullptr) return autorelease(new_array({}));
    static const SEL count = sel("count");
    static const SEL at = sel("objectAtIndex:");
    std::vector<id> items;
    // Asking for 10 when one candidate exists gives one, and asking for 0 gives an empty array.
    const auto n = std::min(objc::send<NSUInteger>(all, count), max);
    for (NSUInteger i = 0; i < n; ++i) items.push_back(objc::send<id>(all, at, i));
    return autorelease(new_array(items));
}

// ---- VNRecognizedText ------------------------------------------------------

id text_string(id self, SEL) { return autorelease(new_string(storage<TextObject>(self).text)); }
// Observations carry no score, so each candidate reports full confidence.
float text_confidence(id, SEL) { return 1.0f; }

// Answers with the union of the boxes whose ranges lie wholly inside the asked one. For "Hello
// world" with word ranges {0,5} and {6,5}, asking {0,11} joins both, {0,8} gives only the first,
// and {2,3} covers neither and is an error.
id text_box_for_range(id self, SEL, NSRange range, id* error) {
    const TextObject& t = storage<TextObject>(self);
    std::vector<CGRect> inside;
    for (const RangeBox& rb : t.boxes) {
        if (rb.range.location >= range.location &&
            rb.range.location + rb.range.length <= range.location + range.length)
            inside.push_back(rb.box);
    }
    if (inside.empty()) {
        if (error != nullptr) *error = make_error(14, "The range has no box.");
        return nullptr;
    }
    CGRect box = inside.front();
    for (const CGRect& b : std::span(inside).subspan(1)) {
        // Joined by corners rather than sizes, so the gap between words is included: x 0.1 width
        // 0.2 and x 0.4 width 0.3 become x 0.1 width 0.6.
        const double x0 = std::min(box.origin.x, b.origin.x);
        const double y0 = std::min(box.origin.y, b.origin.y);
        const double x1 = std::max(box.origin.x + box.size.width, b.origin.x + b.size.width);
        const double y1 = std::max(box.origin.y + box.size.height, b.origin.y + b.size.height);
        box = CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
    }
    return autorelease(new_observation("VNRectangleObservation", box));
}

}  // namespace

// Passing none hands later requests back to the recogniser.
void set_script(std::optional<std::vector<Observation>> observations) {
    const std::lock_guard guard(controls().lock);
    controls().script = std::move(observations);
}

void set_failing_levels(uint32_t mask) {
    const std::lock_guard guard(controls().lock);
    controls().failing = mask;
}

// Empties the record as it reads it, so the next call returns only the levels performed since.
std::vector<int64_t> take_performed_levels() {
    const std::lock_guard guard(controls().lock);
    return std::exchange(controls().performed, {});
}

}  // namespace standin::vision

namespace standin {

// Superclasses are defined before the classes that name them. Classes given a storage type here
// introduce it, and those built from a plain ClassSpec rely on their ancestor's. Each type string
// must match its function's signature, for example q for NSInteger and Q for NSUInteger, because
// callers reading the method's encoding depend on it.
void install_vision() {
    using namespace vision;
    using objc::method;
    define_class<RequestObject>("VNRequest", "NSObject", {method<"@@:">("results", &request_results)});
    define_class(ClassSpec{.name = "VNImageBasedRequest", .superclass = "VNRequest"});
    define_class(ClassSpec{
        .name = "VNRecognizeTextRequest",
        .superclass = "VNImageBasedRequest",
        .instance_methods =
            {
                method<"@@:">("init", &request_init),
                method<"q@:">("recognitionLevel", &request_level),
                method<"v@:q">("setRecognitionLevel:", &request_set_level),
            },
    });
    define_class<HandlerObject>("VNImageRequestHandler", "NSObject",
                                {
                                    method<"@@:^{CGImage=}@">("initWithCGImage:options:", &handler_init),
                                    method<"c@:@^@">("performRequests:error:", &handler_perform),
                                });
    define_class<ObservationObject>("VNObservation", "NSObject", {});
    // boundingBox sits at this level so that the rectangle and text observations below both
    // inherit it.
    define_class(ClassSpec{
        .name = "VNDetectedObjectObservation",
        .superclass = "VNObservation",
        .instance_methods = {method<"{CGRect={CGPoint=dd}{CGSize=dd}}@:">("boundingBox", &observation_box)},
    });
    define_class(ClassSpec{.name = "VNRectangleObservation", .superclass = "VNDetectedObjectObservation"});
    define_class(ClassSpec{.name = "VNTextObservation", .superclass = "VNRectangleObservation"});
    define_class(ClassSpec{
        .name = "VNRecognizedTextObservation",
        .superclass = "VNTextObservation",
        .instance_methods = {method<"@@:Q">("topCandidates:", &observation_top_candidates)},
    });
    define_class<TextObject>("VNRecognizedText", "NSObject",
                             {
                                 method<"@@:">("string", &text_string),
                                 method<"f@:">("confidence", &text_confidence),
                                 method<"@@:{_NSRange=QQ}^@">("boundingBoxForRange:error:", &text_box_for_range),
                             });
}

}  // namespace standin
