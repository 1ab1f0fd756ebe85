// NSDraggingItem, the drag session a view begins, the dragging info of a
// drop, and NSWorkspace's file icons (every file, present or not, shows the
// same document icon here).
#include "mac/standin/pasteboard/dragging.hpp"

#include "mac/standin/foundation/foundation.hpp"
#include "mac/standin/pasteboard/pasteboard.hpp"

#include <mutex>

namespace standin::pasteboard {
namespace {

// Owns one reference to the writer and one to the contents, both given back by the destructor. The
// frame stays all zeros until setDraggingFrame:contents: is sent.
struct DraggingItemObject : Object {
    id writer = nullptr;
    CGRect frame{};
    id contents = nullptr;
    ~DraggingItemObject() {
        release(writer);
        release(contents);
    }
};

// Filled in by drop_files_on directly through its fields, since the class has no setters. The
// pasteboard must be stored retained, because the destructor releases it.
struct DraggingInfoObject : Object {
    id pasteboard = nullptr;
    CGPoint location{};
    ~DraggingInfoObject() { release(pasteboard); }
};

struct Drags {
    std::mutex lock;
    std::optional<DragSession> last;
};

// Allocated once and never freed, so the lock and the record can still be used while other statics
// are being destroyed at exit.
Drags& drags() {
    static auto* d = new Drags;
    return *d;
}

id item_init(id self, SEL, id writer) {
    storage<DraggingItemObject>(self).writer = retain(writer);
    return self;
}

void item_set_frame(id self, SEL, CGRect frame, id contents) {
    DraggingItemObject& item = storage<DraggingItemObject>(self);
    item.frame = frame;
    // Retain comes before release: if the same contents object is set again and this item holds
    // its last reference, the other order would free it before it is stored.
    retain(contents);
    release(item.contents);
    item.contents = contents;
}

CGRect item_frame(id self, SEL) { return storage<DraggingItemObject>(self).frame; }
id item_writer(id self, SEL) { return storage<DraggingItemObject>(self).writer; }

// Starts no real drag. It copies what checks need out of the dragging items into a DragSession, so
// later changes to those items do not alter the record. The event counts only as present or null.
id view_begin_drag(id self, SEL, id items, id event, id source) {
    static const Class url = objc_getClass("NSURL");
    static const Class item_class = objc_getClass("NSDraggingItem");
    DragSession session;
    session.view = self;
    session.source = source;
    session.had_event = event != nullptr;
    const auto count = objc::send<NSUInteger>(items, sel("count"));
    for (NSUInteger i = 0; i < count; ++i) {
        const id item = objc::send<id>(items, sel("objectAtIndex:"), i);
        // Any other object has different storage, and reading it as a DraggingItemObject would
        // touch the wrong memory. Such objects are left out, so the session can hold fewer items
        // than the array.
        if (!is_kind_of(item, item_class)) continue;
        const DraggingItemObject& d = storage<DraggingItemObject>(item);
        DragItem out{{}, d.frame, d.contents != nullptr};
        // A web URL, a string or any other writer leaves file_url empty, but the item is still
        // recorded with its frame.
        if (is_kind_of(d.writer, url) && objc::send<BOOL>(d.writer, sel("isFileURL")) != NO) {
            out.file_url = text_of(objc::send<id>(d.writer, sel("absoluteString")));
        }
        session.items.push_back(std::move(out));
    }
    {
        // The messages to the items have all been sent by now, so no Objective-C call runs under
        // the lock. A drag that nobody took is replaced by this one.
        std::lock_guard guard(drags().lock);
        drags().last = std::move(session);
    }
    // The session object itself is not looked at by its callers.
    return autorelease(alloc(objc_getClass("NSDraggingSession")));
}

id info_pasteboard(id self, SEL) { return storage<DraggingInfoObject>(self).pasteboard; }
CGPoint info_location(id self, SEL) { return storage<DraggingInfoObject>(self).location; }
// Every bit is set, so any operation a view tests the mask for is allowed.
NSUInteger info_mask(id, SEL) { return ~NSUInteger{0}; }

id workspace_icon(id, SEL, id) {
    static const SEL init_size = sel("initWithSize:");
    const Class image = objc_getClass("NSImage");
    id icon = alloc(image);
    // The NSImage that install_dragging defines when there is none adds no initWithSize: of its
    // own, so the size is given only where the class can take it; otherwise plain init has to do.
    if (class_respondsToSelector(image, init_size)) {
        icon = objc::send<id>(icon, init_size, CGSize{32, 32});
    } else {
        icon = objc::send<id>(icon, sel("init"));
    }
    return autorelease(icon);
}

}  // namespace

void install_dragging() {
    using objc::method;
    define_class<DraggingItemObject>("NSDraggingItem", "NSObject",
                                     {
                                         method<"@@:@">("initWithPasteboardWriter:", &item_init),
                                         method<"v@:{CGRect={CGPoint=dd}{CGSize=dd}}@">(
                                             "setDraggingFrame:contents:", &item_set_frame),
                                         method<"{CGRect={CGPoint=dd}{CGSize=dd}}@:">("draggingFrame", &item_frame),
                                         method<"@@:">("item", &item_writer),
                                     });
    define_class(ClassSpec{.name = "NSDraggingSession", .superclass = "NSObject"});
    define_class<DraggingInfoObject>("StandinDraggingInfo", "NSObject",
                                     {
                                         method<"@@:">("draggingPasteboard", &info_pasteboard),
                                         method<"{CGPoint=dd}@:">("draggingLocation", &info_location),
                                         method<"Q@:">("draggingSourceOperationMask", &info_mask),
                                     });
    // The window server's AppKit may bring its own NSImage; icons need only
    // some image.
    if (find_class("NSImage") == nullptr) define_class(ClassSpec{.name = "NSImage", .superclass = "NSObject"});
    // NSWorkspace is extended only if it exists already; it is not created here.
    if (const Class workspace = find_class("NSWorkspace")) {
        const auto row = objc::method<"@@:@">("iconForFile:", &workspace_icon);
        class_addMethod(workspace, sel(row.selector), row.imp, row.types.c_str());
    }
    add_dragging_to_views();
}

// Does nothing while NSView is missing. install_dragging calls it too, which has an effect only if
// NSView was defined earlier.
void add_dragging_to_views() {
    const Class view = find_class("NSView");
    if (view == nullptr) return;
    const auto row = objc::method<"@@:@@@">("beginDraggingSessionWithItems:event:source:", &view_begin_drag);
    class_addMethod(view, sel(row.selector), row.imp, row.types.c_str());
}

std::optional<DragSession> take_last_drag() {
    std::lock_guard guard(drags().lock);
    auto out = std::move(drags().last);
    // A moved-from optional still counts as holding a value, so without the reset a second call
    // would return a hollow session instead of nothing.
    drags().last.reset();
    return out;
}

bool drop_files_on(id view, const std::vector<std::string>& paths, CGPoint window_point) {
    static const SEL entered = sel("draggingEntered:");
    static const SEL perform = sel("performDragOperation:");
    objc::AutoreleasePool pool;
    // This name is not the general pasteboard's, so the drop stays within the process and leaves
    // the general file alone. Repeated drops get the same board back.
    const id board = objc::send<id>(objc_getClass("NSPasteboard"), sel("pasteboardWithName:"),
                                    autorelease(new_string("Apple CFPasteboard drag")));
    // writeObjects: appends, so without this the files of an earlier drop would be delivered
    // again.
    objc::send<NSInteger>(board, sel("clearContents"));
    std::vector<id> urls;
    for (const std::string& path : paths) {
        urls.push_back(objc::send<id>(objc_getClass("NSURL"), sel("fileURLWithPath:"), autorelease(new_string(path))));
    }
    objc::send<BOOL>(board, sel("writeObjects:"), autorelease(new_array(urls)));
    id info = alloc(objc_getClass("StandinDraggingInfo"));
    storage<DraggingInfoObject>(info).pasteboard = retain(board);
    storage<DraggingInfoObject>(info).location = window_point;
    // The info lives until the pool drains on return, so a view that wants it or its pasteboard
    // for longer must retain it.
    autorelease(info);
    // The pasteboard is filled by this point, even when there is no view to drop on.
    if (view == nullptr) return false;
    // The operation the view answers is not looked at: performDragOperation: follows even when it
    // is zero.
    if (class_respondsToSelector(view->isa, entered)) objc::send<NSUInteger>(view, entered, info);
    if (!class_respondsToSelector(view->isa, perform)) return false;
    return objc::send<BOOL>(view, perform, info) != NO;
}

}  // namespace standin::pasteboard
