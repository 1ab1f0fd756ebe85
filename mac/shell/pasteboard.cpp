/*
 * Moves pictures, text and file URLs between the program and the platform's pasteboard, and
 * handles file drags in both directions. Reading tries a picture, then a file, then text, and
 * copies the result into C++ values before the autorelease pool drains. Writing clears the board
 * first and then offers its types. A drop from outside is turned into events on the shell's queue,
 * while a drag outwards starts from the event the application is handling.
 */
#include "mac/shell/pasteboard.hpp"

#include <algorithm>

#include "core/base/picture_limits.hpp"
#include "core/codec/png.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/platform/objc.hpp"
#include "mac/platform/pasteboard.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/windows.hpp"

namespace pasteboard {
namespace {

namespace type = platform::pasteboard_type;

SEL sel(std::string_view name) { return objc::selector(name); }
id msg(id receiver, std::string_view name) { return objc::send<id>(receiver, sel(name)); }
id cls(std::string_view name) { return objc::as_id(objc::class_named(name)); }
id str(std::string_view text) { return objc::nsstring_from_str(text); }

id path_of_url_text(id text) {
    // URLWithString: raises an exception on nil, so a board without a file URL must stop here.
    if (objc::string_from_nsstring(text).empty()) return nil;
    const id url = objc::send<id>(cls("NSURL"), sel("URLWithString:"), text);
    return url == nil ? nil : msg(url, "path");
}

}  // namespace

id general() { return msg(cls("NSPasteboard"), "generalPasteboard"); }

std::optional<std::vector<uint8_t>> read_image() {
    const objc::AutoreleasePool pool;
    const id board = general();
    const id png = objc::send<id>(board, sel("dataForType:"), str(type::kPng));
    // PNG bytes are handed back as they were found, without decoding; only TIFF is converted.
    if (png != nil) return objc::nsdata_to_vec(png);
    const id tiff = objc::send<id>(board, sel("dataForType:"), str(type::kTiff));
    if (tiff == nil) return std::nullopt;
    const id rep = objc::send<id>(cls("NSBitmapImageRep"), sel("imageRepWithData:"), tiff);
    if (rep == nil) return std::nullopt;
    const id converted = objc::send<id>(rep, sel("representationUsingType:properties:"), NSBitmapImageFileTypePNG,
                                        objc::nsdictionary_from({}));
    if (converted == nil) return std::nullopt;
    return objc::nsdata_to_vec(converted);
}

namespace {

uint8_t straight(uint32_t value, uint32_t alpha) {
    // Undoes premultiplication, with half of alpha added so the division rounds to nearest: value
    // 64 at alpha 128 gives (16320 + 64) / 128 = 128. A value above its alpha would pass 255 and
    // is clamped; alpha 0 has no colour to recover and gives 0.
    return alpha == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (value * 255 + alpha / 2) / alpha));
}

// The rep's pixels taken as they are, for the meshed 8-bit layouts with three
// or four samples; none for any other layout.
std::optional<Image> pixels_of(id rep) {
    const NSInteger width = objc::send<NSInteger>(rep, sel("pixelsWide"));
    const NSInteger height = objc::send<NSInteger>(rep, sel("pixelsHigh"));
    const NSInteger row_bytes = objc::send<NSInteger>(rep, sel("bytesPerRow"));
    const NSInteger pixel_bits = objc::send<NSInteger>(rep, sel("bitsPerPixel"));
    const NSInteger samples = objc::send<NSInteger>(rep, sel("samplesPerPixel"));
    const NSUInteger format = objc::send<NSUInteger>(rep, sel("bitmapFormat"));
    const bool alpha = objc::send<BOOL>(rep, sel("hasAlpha")) != NO;
    const auto* data = static_cast<const uint8_t*>(objc::send<void*>(rep, sel("bitmapData")));
    // The copy loop relies on these checks: one byte per sample, samples interleaved in whole-byte
    // pixels, and rows long enough for the width. Three samples in 32 bits pass, the spare byte
    // being skipped, while grey or CMYK pictures fail the sample count. A refusal is no error, as
    // read_picture then goes through PNG.
    if (data == nullptr || width <= 0 || height <= 0 || !picture_limits::fits(uint64_t(width), uint64_t(height)) ||
        objc::send<NSInteger>(rep, sel("bitsPerSample")) != 8 || objc::send<BOOL>(rep, sel("isPlanar")) != NO ||
        samples != (alpha ? 4 : 3) || pixel_bits % 8 != 0 || pixel_bits / 8 < samples ||
        row_bytes < width * (pixel_bits / 8))
        return std::nullopt;
    const auto step = static_cast<size_t>(pixel_bits / 8);
    const bool first = (format & NSBitmapFormatAlphaFirst) != 0;
    // The format flag marks the exception: without it, samples that come with alpha are already
    // multiplied by it. Opaque layouts need no division.
    const bool premultiplied = alpha && (format & NSBitmapFormatAlphaNonpremultiplied) == 0;
    Image image = Image::create(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    for (size_t y = 0; y < image.height; ++y) {
        // Rows may be padded, so each start comes from row_bytes and not from the width: 10 pixels
        // of 4 bytes use 40 bytes of a row that may be 64 long.
        const uint8_t* src = data + y * static_cast<size_t>(row_bytes);
        uint32_t* dst = image.pixels.data() + y * image.width;
        for (size_t x = 0; x < image.width; ++x, src += step) {
            // With alpha first the bytes run A, R, G, B, so colour starts one byte in; otherwise
            // it starts at byte 0 and alpha, if there is one, is byte 3.
            const uint8_t* rgb = alpha && first ? src + 1 : src;
            const uint32_t a = !alpha ? 255 : first ? src[0] : src[3];
            uint32_t r = rgb[0], g = rgb[1], b = rgb[2];
            if (premultiplied) r = straight(r, a), g = straight(g, a), b = straight(b, a);
            // Packed with alpha in the top byte: opaque red is 0xFFFF0000.
            dst[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return image;
}

// The picture on the pasteboard: PNG through the program's own decoder, TIFF
// as the pixels the frameworks read from it.
std::optional<Image> read_picture() {
    const objc::AutoreleasePool pool;
    const id board = general();
    const id png = objc::send<id>(board, sel("dataForType:"), str(type::kPng));
    // A PNG on the board settles the matter: if it does not decode, the answer is none and the
    // TIFF is not tried.
    if (png != nil) {
        auto picture = png::decode(objc::nsdata_to_vec(png));
        return picture ? std::optional<Image>(std::move(*picture)) : std::nullopt;
    }
    const id tiff = objc::send<id>(board, sel("dataForType:"), str(type::kTiff));
    if (tiff == nil) return std::nullopt;
    const id rep = objc::send<id>(cls("NSBitmapImageRep"), sel("imageRepWithData:"), tiff);
    if (rep == nil) return std::nullopt;
    // The direct copy spares an encode and a decode; layouts it refuses are converted to PNG by
    // the frameworks below.
    if (auto picture = pixels_of(rep)) return picture;
    const id converted = objc::send<id>(rep, sel("representationUsingType:properties:"), NSBitmapImageFileTypePNG,
                                        objc::nsdictionary_from({}));
    if (converted == nil) return std::nullopt;
    auto picture = png::decode(objc::nsdata_to_vec(converted));
    return picture ? std::optional<Image>(std::move(*picture)) : std::nullopt;
}

}  // namespace

std::optional<ClipboardData> read() {
    // The picture must come first because write_image may put a file URL beside the pixels; asking
    // for the file first would turn a copied picture into a path.
    if (auto picture = read_picture()) return ClipboardData(std::move(*picture));
    const objc::AutoreleasePool pool;
    const id board = general();
    const std::string path =
        objc::string_from_nsstring(path_of_url_text(objc::send<id>(board, sel("stringForType:"), str(type::kFileUrl))));
    if (!path.empty()) return ClipboardData(std::vector<std::string>{path});
    std::string text = objc::string_from_nsstring(objc::send<id>(board, sel("stringForType:"), str(type::kUtf8Text)));
    if (!text.empty()) return ClipboardData(std::move(text));
    return std::nullopt;
}

bool write_text(std::string_view text) {
    const objc::AutoreleasePool pool;
    const id board = general();
    // Clearing also makes this program the board's owner, without which the following write would
    // be refused.
    objc::send<NSInteger>(board, sel("clearContents"));
    return objc::send<BOOL>(board, sel("setString:forType:"), str(text), str(type::kUtf8Text)) != NO;
}

bool write_image(std::span<const uint8_t> png, const std::optional<std::string>& path) {
    const objc::AutoreleasePool pool;
    const id board = general();
    objc::send<NSInteger>(board, sel("clearContents"));
    bool ok = objc::send<BOOL>(board, sel("setData:forType:"), objc::nsdata_from_bytes(png), str(type::kPng)) != NO;
    const id rep = objc::send<id>(cls("NSBitmapImageRep"), sel("imageRepWithData:"), objc::nsdata_from_bytes(png));
    // When the bytes give no rep, the message to nil returns nil, and the TIFF is left out without
    // counting as a failure.
    const id tiff = msg(rep, "TIFFRepresentation");
    // The call stands before "&& ok" so that an earlier refusal does not short-circuit it; the
    // remaining types are still offered.
    if (tiff != nil) ok = objc::send<BOOL>(board, sel("setData:forType:"), tiff, str(type::kTiff)) != NO && ok;
    if (path) {
        const id url_text = msg(objc::file_url(*path), "absoluteString");
        ok = objc::send<BOOL>(board, sel("setString:forType:"), url_text, str(type::kFileUrl)) != NO && ok;
    }
    return ok;
}

bool write_files(const std::vector<std::string>& paths) {
    const objc::AutoreleasePool pool;
    const id board = general();
    objc::send<NSInteger>(board, sel("clearContents"));
    // Checked after the clear, so an empty list leaves the board empty and returns false.
    if (paths.empty()) return false;
    std::vector<id> urls;
    for (const std::string& p : paths) urls.push_back(objc::file_url(p));
    return objc::send<BOOL>(board, sel("writeObjects:"), objc::nsarray_from(urls)) != NO;
}

void drag_files_out(const std::vector<std::string>& paths) {
    const objc::AutoreleasePool pool;
    const id main_window = shell::window_of(2);
    const bool main_is_key = main_window != nil && objc::send<BOOL>(main_window, sel("isKeyWindow"));
    const id view = shell::view_of(main_is_key ? 2 : 1);
    const id event = msg(objc::shared_app(), "currentEvent");
    // The drag session needs the mouse event that began it; without a current event there is
    // nothing to start from.
    if (event == nil || paths.empty()) return;
    const CGPoint in_window = objc::send<CGPoint>(event, sel("locationInWindow"));
    const CGPoint p = objc::send<CGPoint>(view, sel("convertPoint:fromView:"), in_window, nil);
    const id workspace = msg(cls("NSWorkspace"), "sharedWorkspace");
    std::vector<id> items;
    for (const std::string& path : paths) {
        const id item =
            objc::send<id>(msg(cls("NSDraggingItem"), "alloc"), sel("initWithPasteboardWriter:"), objc::file_url(path));
        const id icon = objc::send<id>(workspace, sel("iconForFile:"), str(path));
        // The 64 by 64 icon is centred on the pointer: at (100, 50) its frame starts at (68, 18).
        objc::send<void>(item, sel("setDraggingFrame:contents:"), CGRect{{p.x - 32, p.y - 32}, {64, 64}}, icon);
        // Balances the alloc above; the array built from the items keeps them for the session.
        items.push_back(msg(item, "autorelease"));
    }
    objc::send<id>(view, sel("beginDraggingSessionWithItems:event:source:"), objc::nsarray_from(items), event, view);
}

bool take_drop(id view, id info) {
    const std::optional<uint8_t> slot = shell::slot_of_view(view);
    if (!slot) return false;
    const objc::AutoreleasePool pool;
    const id items = msg(msg(info, "draggingPasteboard"), "pasteboardItems");
    const NSUInteger count = objc::send<NSUInteger>(items, sel("count"));
    std::vector<std::string> paths;
    for (NSUInteger i = 0; i < count; ++i) {
        const id item = objc::send<id>(items, sel("objectAtIndex:"), i);
        const id text = objc::send<id>(item, sel("stringForType:"), str(type::kFileUrl));
        // Dropped items that are not files are passed over, so a mixed drop still delivers its
        // files.
        if (text == nil) continue;
        const id url = objc::send<id>(cls("NSURL"), sel("URLWithString:"), text);
        if (url != nil) paths.push_back(objc::string_from_nsstring(msg(url, "path")));
    }
    if (paths.empty()) return false;
    const CGPoint at = objc::send<CGPoint>(info, sel("draggingLocation"));
    const CGPoint p = objc::send<CGPoint>(view, sel("convertPoint:fromView:"), at, nil);
    const CGRect bounds = objc::send<CGRect>(view, sel("bounds"));
    const id window = msg(view, "window");
    double scale = window == nil ? 1.0 : objc::send<double>(window, sel("backingScaleFactor"));
    // Written as a negation so that NaN, as well as zero, falls back to 1.
    if (!(scale >= 1.0)) scale = 1.0;
    // The drop event carries no position, so the move must be queued ahead of it. AppKit counts y
    // from the bottom in points, the event from the top in pixels: y 150 in a view 600 high at
    // scale 2 becomes (600 - 150) * 2 = 900.
    shell::post_event(Event::pointer_move(*slot, static_cast<float>(p.x * scale),
                                          static_cast<float>((bounds.size.height - p.y) * scale)));
    shell::post_event(Event::drop(*slot, std::move(paths)));
    return true;
}

}  // namespace pasteboard
