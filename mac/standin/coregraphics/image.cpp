// CFData, data providers, colour spaces and images made from pixel bytes.
// Only the pixel layouts the shell hands over are accepted: 8 bits per
// component, 32 bits per pixel, no alpha or skipped alpha first.
#include "mac/standin/coregraphics/coregraphics.hpp"
#include "mac/standin/foundation/foundation.hpp"
#include "mac/standin/install.hpp"

#include <chrono>
#include <mutex>
#include <optional>

extern "C" {
// The text is what counts: CGColorSpaceCreateWithName compares characters, not this pointer.
const CFStringRef kCGColorSpaceSRGB = reinterpret_cast<CFStringRef>(standin::constant_string("kCGColorSpaceSRGB"));
}

namespace standin {
namespace {

// The memory of the last grab image that went, kept for the next grab of
// the same size when grabs of that size follow each other (a recording
// grabs every 33 ms), since a full screen of new memory is faulted in page
// by page on each frame. A grab on its own keeps nothing, and memory not
// taken again within a second is let go at the next grab.
struct SpareGrab {
    std::vector<uint32_t> pixels;
    // When the memory was handed back; its age is counted from here.
    std::chrono::steady_clock::time_point since;
};
// Used twice: as the longest gap between two grabs that still makes a stream, and as the longest
// time the spare memory stays fit for use.
constexpr std::chrono::seconds kSpareGrabKept{1};
// Guards the spare and the three stream variables below, which are read and changed together.
std::mutex spare_grab_lock;
std::optional<SpareGrab> spare_grab;
// The size of the last grab taken and when; a grab of the same size soon
// after it makes a stream.
size_t last_grab_count = 0;
std::chrono::steady_clock::time_point last_grab_at;
// Decided when memory is taken and read when memory comes back.
bool grabs_stream = false;

// Reused memory still holds the old picture while new memory is zeroed, so the caller must write
// or clear every pixel. With 1920 by 1080 grabs 33 ms apart, the second one marks a stream, the
// first image's 2,073,600 pixels are kept if it goes after that, and the next grab takes them.
std::vector<uint32_t> take_grab_memory(size_t count) {
    std::optional<SpareGrab> stale;
    {
        const std::lock_guard guard(spare_grab_lock);
        const auto now = std::chrono::steady_clock::now();
        // Has to come before the two assignments below, which overwrite the grab it compares with.
        grabs_stream = count == last_grab_count && now - last_grab_at < kSpareGrabKept;
        last_grab_count = count;
        last_grab_at = now;
        if (spare_grab && spare_grab->pixels.size() == count && now - spare_grab->since < kSpareGrabKept) {
            std::vector<uint32_t> reused = std::move(spare_grab->pixels);
            // Emptied at once, so that the same spare is not found again with its pixels already
            // moved out.
            spare_grab.reset();
            return reused;
        }
        // A spare of another size, or one too old, is taken out here even though it is of no use
        // to this grab.
        stale.swap(spare_grab);
    }
    stale.reset();  // freed outside the lock
    return std::vector<uint32_t>(count);
}

void give_back_grab_memory(std::vector<uint32_t> pixels) {
    // Declared before the lock is taken, so whatever it holds at the end is freed after the lock
    // is dropped: either the memory handed in or, after the swap, the spare it replaced.
    std::optional<SpareGrab> gone{SpareGrab{std::move(pixels), std::chrono::steady_clock::now()}};
    {
        const std::lock_guard guard(spare_grab_lock);
        // Memory of a size other than the last grab's is not kept, since the next grab of the
        // stream could not use it.
        if (grabs_stream && gone->pixels.size() == last_grab_count) gone.swap(spare_grab);
    }
}

}  // namespace
}  // namespace standin

// A provider keeps its bytes in one of two ways: as a data object it holds a reference to, or as
// grab memory it owns. The second is offered to the next grab instead of being freed here.
CGDataProvider::~CGDataProvider() {
    standin::release(data);
    if (!grabbed.empty()) standin::give_back_grab_memory(std::move(grabbed));
}

// An image owns one reference to each of the two, whether it was retained in CGImageCreate or came
// new from the makers below.
CGImage::~CGImage() {
    standin::release(provider);
    standin::release(space);
}

CGContext::~CGContext() { standin::release(space); }

namespace standin {
namespace {

id as_object(CFTypeRef ref) { return reinterpret_cast<id>(const_cast<void*>(ref)); }

// The class name must be the one install_coregraphics registered for the same T: the cast to T is
// not checked at run time.
template <typename T>
T* make(const char* class_name) {
    static_assert(std::is_base_of_v<Object, T>);
    return static_cast<T*>(alloc(objc_getClass(class_name)));
}

NSUInteger data_length(id data) {
    static const SEL length = sel("length");
    return objc::send<NSUInteger>(data, length);
}

}  // namespace

// Grab memory comes first, since a grabbed image has no data object set. The span only borrows the
// bytes, so it lasts no longer than the image's provider.
std::span<const uint8_t> image_bytes(CGImageRef image) {
    static const SEL bytes = sel("bytes");
    const std::vector<uint32_t>& grabbed = image->provider->grabbed;
    if (!grabbed.empty()) return {reinterpret_cast<const uint8_t*>(grabbed.data()), grabbed.size() * sizeof(uint32_t)};
    const id data = image->provider->data;
    return {static_cast<const uint8_t*>(objc::send<const void*>(data, bytes)), data_length(data)};
}

bool supported_layout(CGBitmapInfo info) {
    const CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
    const CGBitmapInfo order = info & kCGBitmapByteOrderMask;
    const bool known_alpha = alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaPremultipliedLast ||
                             alpha == kCGImageAlphaNoneSkipFirst || alpha == kCGImageAlphaNoneSkipLast;
    const bool known_order = order == 0 || order == kCGBitmapByteOrder32Little || order == kCGBitmapByteOrder32Big;
    // Any bit outside the two masks, such as the one for float components, means a layout
    // read_pixel and write_pixel cannot handle. This accepts more than CGImageCreate does,
    // premultiplied alpha included.
    return known_alpha && known_order && (info & ~(kCGBitmapAlphaInfoMask | kCGBitmapByteOrderMask)) == 0;
}

// Gives 0xAARRGGBB whatever the layout, without undoing premultiplied alpha. The bytes 10 20 30
// FF, little-endian with alpha first, make the word 0xFF302010, which is already the answer. A
// byte order of 0 is read as big-endian.
uint32_t read_pixel(const uint8_t* at, CGBitmapInfo info) {
    const bool little = (info & kCGBitmapByteOrderMask) == kCGBitmapByteOrder32Little;
    const uint32_t word = little ? (uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 |
                                    uint32_t{at[3]} << 24)
                                 : (uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 |
                                    uint32_t{at[3]});
    const CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
    const bool first = alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaNoneSkipFirst;
    const bool skip = alpha == kCGImageAlphaNoneSkipFirst || alpha == kCGImageAlphaNoneSkipLast;
    const uint32_t rgb = first ? (word & 0xFFFFFF) : (word >> 8);
    // A skipped byte may hold anything, so the pixel is made opaque instead of taking it.
    const uint32_t a = skip ? 0xFF : (first ? word >> 24 : word & 0xFF);
    return a << 24 | rgb;
}

// The reverse of read_pixel. 0x80302010 written big-endian with alpha last becomes the word
// 0x30201080, so the bytes 30 20 10 80. An alpha kind that supported_layout refuses would be
// handled as plain alpha last.
void write_pixel(uint8_t* at, CGBitmapInfo info, uint32_t argb) {
    const CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
    const bool first = alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaNoneSkipFirst;
    const bool skip = alpha == kCGImageAlphaNoneSkipFirst || alpha == kCGImageAlphaNoneSkipLast;
    const uint32_t a = skip ? 0xFF : argb >> 24;
    const uint32_t word = first ? (a << 24 | (argb & 0xFFFFFF)) : ((argb & 0xFFFFFF) << 8 | a);
    if ((info & kCGBitmapByteOrderMask) == kCGBitmapByteOrder32Little) {
        at[0] = static_cast<uint8_t>(word);
        at[1] = static_cast<uint8_t>(word >> 8);
        at[2] = static_cast<uint8_t>(word >> 16);
        at[3] = static_cast<uint8_t>(word >> 24);
    } else {
        at[0] = static_cast<uint8_t>(word >> 24);
        at[1] = static_cast<uint8_t>(word >> 16);
        at[2] = static_cast<uint8_t>(word >> 8);
        at[3] = static_cast<uint8_t>(word);
    }
}

CGColorSpaceRef new_color_space(std::string_view name) {
    auto* space = make<CGColorSpace>("CGColorSpace");
    space->name = std::string(name);
    return space;
}

// The pixels must be width times height words with no gap between rows: the length is taken from
// the span and not compared with the size.
CGImageRef make_argb_image(uint32_t width, uint32_t height, std::span<const uint32_t> pixels) {
    static const SEL init = sel("initWithBytes:length:");
    const id data = objc::send<id>(alloc(objc_getClass("NSData")), init, static_cast<const void*>(pixels.data()),
                                   static_cast<NSUInteger>(pixels.size_bytes()));
    auto* provider = make<CGDataProvider>("CGDataProvider");
    provider->data = data;
    auto* image = make<CGImage>("CGImage");
    image->width = width;
    image->height = height;
    image->bits_per_pixel = 32;
    image->bytes_per_row = size_t{width} * 4;
    // A 0xAARRGGBB word lies in memory as B, G, R, A on a little-endian machine, which is what
    // these two flags say.
    image->bitmap_info = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;
    image->provider = provider;
    image->space = new_color_space("kCGColorSpaceSRGB");
    return image;
}

CGImageRef grab_image(const ws::GrabRequest& request) {
    std::vector<uint32_t> memory;
    const auto size = ws::grab_into(request, [&](uint32_t width, uint32_t height) {
        // Called at most once, before anything is drawn. The pitch equals the width, so rows
        // follow each other without gaps, as bytes_per_row states below.
        memory = take_grab_memory(static_cast<size_t>(width) * height);
        return ws::GrabTarget{memory.data(), width};
    });
    if (!size) {
        // A grab refused before it asked for memory leaves the vector empty, and then there is
        // nothing to hand back.
        if (!memory.empty()) give_back_grab_memory(std::move(memory));
        return nullptr;
    }
    auto* provider = make<CGDataProvider>("CGDataProvider");
    // Moving the vector keeps its buffer, so the picture is not copied after it has been composed.
    provider->grabbed = std::move(memory);
    auto* image = make<CGImage>("CGImage");
    image->width = size->width;
    image->height = size->height;
    image->bits_per_pixel = 32;
    image->bytes_per_row = size_t{size->width} * 4;
    // A grab the compositor covered with opaque pixels says it has no alpha,
    // as the window server's opaque surfaces do: whoever draws it need not
    // look at alpha at all.
    image->bitmap_info = kCGBitmapByteOrder32Little |
                         (size->opaque ? kCGImageAlphaNoneSkipFirst : kCGImageAlphaPremultipliedFirst);
    image->provider = provider;
    image->space = new_color_space("kCGColorSpaceSRGB");
    return image;
}

// Must run before the first object is made, since make and new_event look these classes up by
// name.
void install_coregraphics() {
    define_class<CGDataProvider>("CGDataProvider", "NSObject", {});
    define_class<CGColorSpace>("CGColorSpace", "NSObject", {});
    define_class<CGImage>("CGImage", "NSObject", {});
    define_class<CGContext>("CGContext", "NSObject", {});
    define_class<__CGEvent>("CGEvent", "NSObject", {});
}

}  // namespace standin

extern "C" {

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
    // A negative length would turn into a huge unsigned one in the cast below.
    if (length < 0) return nullptr;
    static const SEL init = standin::sel("initWithBytes:length:");
    const id data = objc::send<id>(standin::alloc(objc_getClass("NSData")), init, static_cast<const void*>(bytes),
                                   static_cast<NSUInteger>(length));
    return reinterpret_cast<CFDataRef>(data);
}

// CFRetain and CFRelease are the media stand-in's: retain and release of any
// stand-in object.

CGDataProviderRef CGDataProviderCreateWithCFData(CFDataRef data) {
    if (data == nullptr) return nullptr;
    auto* provider = standin::make<CGDataProvider>("CGDataProvider");
    // The provider takes its own reference, and the caller still has to release the one it holds.
    provider->data = standin::retain(standin::as_object(data));
    return provider;
}

void CGDataProviderRelease(CGDataProviderRef provider) { standin::release(provider); }

CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name) {
    const std::string text = standin::text_of(standin::as_object(name));
    // Only sRGB can be had by name; the device space comes from CGColorSpaceCreateDeviceRGB.
    if (text != "kCGColorSpaceSRGB") return nullptr;
    return standin::new_color_space(text);
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) { return standin::new_color_space("kCGColorSpaceDeviceRGB"); }

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space) {
    standin::retain(space);
    return space;
}

void CGColorSpaceRelease(CGColorSpaceRef space) { standin::release(space); }

// All checks come before the image is made, so a refusal leaves nothing to release and takes no
// references. The decode array, interpolation flag and rendering intent are ignored.
CGImageRef CGImageCreate(size_t width, size_t height, size_t bits_per_component, size_t bits_per_pixel,
                         size_t bytes_per_row, CGColorSpaceRef space, CGBitmapInfo bitmap_info,
                         CGDataProviderRef provider, const CGFloat*, bool, CGColorRenderingIntent) {
    const CGBitmapInfo alpha = bitmap_info & 0x1F;
    if (width == 0 || height == 0 || space == nullptr || provider == nullptr) return nullptr;
    if (bits_per_component != 8 || bits_per_pixel != 32) return nullptr;
    if (alpha != kCGImageAlphaNoneSkipFirst && alpha != 5 /* none, skip last */) return nullptr;
    // Bounds the width first, so that width * 4 cannot wrap here or in the lines below.
    if (width > SIZE_MAX / 4 || bytes_per_row < width * 4) return nullptr;
    // Tests by division what the next line multiplies, so that sum cannot wrap. A single row is
    // let through first, as it would divide by zero.
    if (height > 1 && bytes_per_row > (SIZE_MAX - width * 4) / (height - 1)) return nullptr;
    // The last row needs only its pixels and not its padding: 10 by 3 pixels at 64 bytes a row
    // need 64 * 2 + 40 = 168 bytes, not 192.
    const size_t needed = bytes_per_row * (height - 1) + width * 4;
    if (standin::data_length(provider->data) < needed) return nullptr;
    auto* image = standin::make<CGImage>("CGImage");
    image->width = width;
    image->height = height;
    image->bits_per_pixel = bits_per_pixel;
    image->bytes_per_row = bytes_per_row;
    image->bitmap_info = bitmap_info;
    // Matches the two releases in the image's destructor; the caller keeps its own references.
    standin::retain(provider);
    standin::retain(space);
    image->provider = provider;
    image->space = space;
    return image;
}

size_t CGImageGetWidth(CGImageRef image) { return image == nullptr ? 0 : image->width; }
size_t CGImageGetHeight(CGImageRef image) { return image == nullptr ? 0 : image->height; }

size_t CGImageGetBytesPerRow(CGImageRef image) { return image == nullptr ? 0 : image->bytes_per_row; }
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image) { return image == nullptr ? 0 : image->bitmap_info; }
// Lends the image's own reference. A caller that wants the space to outlast the image has to
// retain it.
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image) { return image == nullptr ? nullptr : image->space; }

CGImageRef CGImageRetain(CGImageRef image) {
    standin::retain(image);
    return image;
}

void CGImageRelease(CGImageRef image) { standin::release(image); }

}  // extern "C"
