// NSResponder, NSView and NSGraphicsContext. A view keeps its frame in its
// superview's coordinates (bottom-left origin; views are never flipped
// here) and draws in drawRect: through the current graphics context, whose
// CGContext targets the window's backing store at the window's scale.
#include "mac/standin/appkit/appkit.hpp"
#include "mac/standin/coregraphics/coregraphics.hpp"

#include <algorithm>
#include <cmath>

namespace standin::appkit {

// Keeps the tree of views, passes events along the responder chain, converts points between views
// and draws the tree into a window's pixels. A parent retains its subviews, while superview,
// window and next responder are plain pointers that must be updated whenever a view moves. Drawing
// starts at draw_view_tree, which makes a context for each view, sets it as the current
// NSGraphicsContext, sends drawRect: and then goes on to the subviews. Changes to a view only set
// a flag, which tree_needs_display looks for. NSView derives from NSResponder, so
// install_responders comes before install_views.
ViewObject::~ViewObject() {
    for (const id v : subviews) {
        // A subview that is retained elsewhere outlives its parent, so its pointer is cleared.
        // This comes before the release, which may free the subview.
        storage<ViewObject>(v).superview = nullptr;
        release(v);
    }
}

namespace {

ViewObject& view_of(id self) { return storage<ViewObject>(self); }

// Responders pass what they do not handle up the chain.
void responder_forward(id self, SEL sel, id event) {
    const id next = storage<ResponderObject>(self).next_responder;
    if (next != nullptr && class_respondsToSelector(next->isa, sel)) objc::send<void>(next, sel, event);
}

id responder_next(id self, SEL) { return storage<ResponderObject>(self).next_responder; }
void responder_set_next(id self, SEL, id next) { storage<ResponderObject>(self).next_responder = next; }
BOOL responder_no(id, SEL) { return NO; }
BOOL responder_yes(id, SEL) { return YES; }
BOOL responder_first_mouse(id, SEL, id) { return NO; }

// Covers the whole subtree, because each view stores the window itself instead of asking its
// superview for it.
void set_window_recursive(id view, id window) {
    ViewObject& v = view_of(view);
    v.window = window;
    for (const id sub : v.subviews) set_window_recursive(sub, window);
}

id view_init_frame(id self, SEL, CGRect frame) {
    ViewObject& v = view_of(self);
    v.frame = frame;
    v.bounds = CGRect{{0, 0}, frame.size};
    return self;
}

id view_init(id self, SEL) { return view_init_frame(self, nullptr, CGRect{}); }

CGRect view_frame(id self, SEL) { return view_of(self).frame; }
CGRect view_bounds(id self, SEL) { return view_of(self).bounds; }

// Draws nothing by itself; the flag stays until the view is drawn or setNeedsDisplay: clears it.
void mark_needs_display(id view) {
    ViewObject& v = view_of(view);
    v.needs_display = true;
}

void view_set_frame(id self, SEL, CGRect frame) {
    ViewObject& v = view_of(self);
    const bool resized = frame.size.width != v.frame.size.width || frame.size.height != v.frame.size.height;
    v.frame = frame;
    // The bounds follow a change of size but not a move, and their origin is kept. Going from 100
    // by 50 to 200 by 50 makes the bounds 200 wide, while a shift of the frame leaves them alone.
    if (resized) v.bounds.size = frame.size;
    mark_needs_display(self);
}

void view_set_frame_size(id self, SEL, CGSize size) {
    view_set_frame(self, nullptr, CGRect{view_of(self).frame.origin, size});
}

void view_set_frame_origin(id self, SEL, CGPoint origin) {
    view_set_frame(self, nullptr, CGRect{origin, view_of(self).frame.size});
}

id view_window(id self, SEL) { return view_of(self).window; }
id view_superview(id self, SEL) { return view_of(self).superview; }
id view_subviews(id self, SEL) { return autorelease(new_array(view_of(self).subviews)); }

void view_remove_from_superview(id self, SEL) {
    ViewObject& v = view_of(self);
    // A content view has no superview, so removing one this way does nothing; detach_content_view
    // is its counterpart.
    if (v.superview == nullptr) return;
    auto& siblings = view_of(v.superview).subviews;
    const auto it = std::find(siblings.begin(), siblings.end(), self);
    if (it == siblings.end()) return;
    siblings.erase(it);
    v.superview = nullptr;
    v.next_responder = nullptr;
    set_window_recursive(self, nullptr);
    // Drops the reference that addSubview: took. It comes last because it may free the view, and v
    // must not be used after it.
    release(self);
}

void view_add_subview(id self, SEL, id sub) {
    if (sub == nullptr) fatal("-[NSView addSubview:]: nil view");
    // Retained before the view leaves its old parent, whose reference may be the last one. This
    // reference then becomes the new parent's.
    retain(sub);
    view_remove_from_superview(sub, nullptr);
    ViewObject& s = view_of(sub);
    s.superview = self;
    s.next_responder = self;
    // New subviews go to the end, which means drawn last and hit first. Adding a view again to the
    // same parent therefore brings it to the front.
    view_of(self).subviews.push_back(sub);
    set_window_recursive(sub, view_of(self).window);
    mark_needs_display(self);
}

void view_set_needs_display(id self, SEL, BOOL flag) {
    if (flag != NO) {
        mark_needs_display(self);
    } else {
        view_of(self).needs_display = false;
    }
}

BOOL view_needs_display(id self, SEL) { return view_of(self).needs_display ? YES : NO; }

// Redraws through the window as a whole, not just this view; a view without a window does nothing.
void view_display(id self, SEL) {
    const id window = view_of(self).window;
    if (window != nullptr) display_window(window);
}

void view_display_if_needed(id self, SEL) {
    // Looks at this view's own flag, so a flagged subview alone does not cause a redraw here.
    if (view_of(self).needs_display) view_display(self, nullptr);
}

// Empty default, so that draw_view_tree can send drawRect: to a view that does not override it.
void view_draw_rect(id, SEL, CGRect) {}

// The point in window coordinates (bottom-left of the content area) of a
// point in the view, and back.
CGPoint to_window(id view, CGPoint p) {
    // Each step up swaps the view's bounds origin for its frame origin. With zero bounds origins,
    // (1, 1) in a view at (10, 20) becomes (11, 21), and in a parent at (5, 5) then (16, 26).
    for (id v = view; v != nullptr; v = view_of(v).superview) {
        const ViewObject& s = view_of(v);
        p.x += s.frame.origin.x - s.bounds.origin.x;
        p.y += s.frame.origin.y - s.bounds.origin.y;
    }
    return p;
}

CGPoint from_window(id view, CGPoint p) {
    // The conversion only shifts points, so the window position of the view's zero point is the
    // whole difference. With that at (15, 25), the window point (16, 26) gives back (1, 1).
    const CGPoint origin = to_window(view, CGPoint{0, 0});
    return CGPoint{p.x - origin.x, p.y - origin.y};
}

CGPoint view_convert_from(id self, SEL, CGPoint p, id other) {
    // A null view means that the point is already in window coordinates.
    if (other != nullptr) p = to_window(other, p);
    return from_window(self, p);
}

CGPoint view_convert_to(id self, SEL, CGPoint p, id other) {
    const CGPoint in_window = to_window(self, p);
    return other == nullptr ? in_window : from_window(other, in_window);
}

// The deepest view at a point given in the superview's coordinates.
id view_hit_test(id self, SEL, CGPoint p) {
    const ViewObject& v = view_of(self);
    const CGRect& f = v.frame;
    // The left and bottom edges count as inside and the right and top edges do not, so two views
    // that touch never both claim the shared edge. A width of 100 at 0 takes 99.5 but not 100.
    if (!(p.x >= f.origin.x && p.x < f.origin.x + f.size.width && p.y >= f.origin.y &&
          p.y < f.origin.y + f.size.height)) {
        return nullptr;
    }
    // Moves the point into this view's own coordinates, which the subviews' frames use. The point
    // (30, 40) in a view at (10, 10) with zero bounds origin becomes (20, 30).
    const CGPoint inner{p.x - f.origin.x + v.bounds.origin.x, p.y - f.origin.y + v.bounds.origin.y};
    static const SEL hit = sel("hitTest:");
    // Goes from the last subview to the first, since later ones are drawn on top. Sending the
    // message instead of calling this function lets a subview's override decide.
    for (auto it = v.subviews.rbegin(); it != v.subviews.rend(); ++it) {
        if (const id found = objc::send<id>(*it, hit, inner)) return found;
    }
    return self;
}

void view_register_dragged(id self, SEL, id types) {
    static const SEL count = sel("count");
    static const SEL at = sel("objectAtIndex:");
    auto& list = view_of(self).dragged_types;
    const NSUInteger n = objc::send<NSUInteger>(types, count);
    // Adds to the types already registered, and repeated types are kept; unregisterDraggedTypes
    // empties the list.
    for (NSUInteger i = 0; i < n; ++i) list.push_back(text_of(objc::send<id>(types, at, i)));
}

void view_unregister_dragged(id self, SEL) { view_of(self).dragged_types.clear(); }

id view_registered_dragged(id self, SEL) {
    std::vector<id> types;
    for (const std::string& t : view_of(self).dragged_types) types.push_back(autorelease(new_string(t)));
    return autorelease(new_array(types));
}

// NSGraphicsContext: a wrapper of a CGContext; the current one is per thread.
struct GraphicsContextObject : Object {
    CGContextRef context = nullptr;  // retained
    bool flipped = false;
    ~GraphicsContextObject() { release(context); }
};

thread_local id current_context = nullptr;  // retained
// Each entry owns one reference, taken by saveGraphicsState.
thread_local std::vector<id> saved_contexts;

id graphics_with_cg(Class self, SEL, void* context, BOOL flipped) {
    id object = alloc(self);
    auto& g = storage<GraphicsContextObject>(object);
    g.context = static_cast<CGContextRef>(context);
    // The wrapper holds its own reference, so whoever created the context still has to release
    // theirs.
    retain(g.context);
    g.flipped = flipped != NO;
    return autorelease(object);
}

id graphics_current(Class, SEL) { return current_context; }

void graphics_set_current(Class, SEL, id context) {
    // Retained first, because the new context may be the one that is already current.
    retain(context);
    release(current_context);
    current_context = context;
}

void graphics_save(Class, SEL) { saved_contexts.push_back(retain(current_context)); }

void graphics_restore(Class, SEL) {
    if (saved_contexts.empty()) return;
    release(current_context);
    // The saved reference moves into current_context, so no further retain is needed. Only the
    // choice of context is restored, not the drawing state inside it.
    current_context = saved_contexts.back();
    saved_contexts.pop_back();
}

void* graphics_cg(id self, SEL) { return storage<GraphicsContextObject>(self).context; }
BOOL graphics_flipped(id self, SEL) { return storage<GraphicsContextObject>(self).flipped ? YES : NO; }
void graphics_flush(id, SEL) {}

}  // namespace

// Starts with the given responder itself. True means that some object was sent the message, not
// that it acted on it: NSResponder implements the mouse and key events by forwarding, so its
// subclasses count as responding.
bool send_up_chain(id responder, SEL sel, id argument) {
    for (id r = responder; r != nullptr; r = storage<ResponderObject>(r).next_responder) {
        if (class_respondsToSelector(r->isa, sel)) {
            objc::send<void>(r, sel, argument);
            return true;
        }
    }
    return false;
}

// Draws the view and its subviews into the window's backing store.
void draw_view_tree(id view, uint32_t* pixels, size_t width, size_t height, double scale, double content_bottom) {
    ViewObject& v = view_of(view);
    // The window position of the view's lower left corner: to_window takes the bounds origin away
    // again as its first step.
    const CGPoint origin = to_window(view, CGPoint{v.bounds.origin.x, v.bounds.origin.y});
    // The view's rectangle in backing pixels (rows from the top).
    const double left = origin.x * scale;
    const double right = (origin.x + v.bounds.size.width) * scale;
    // Rows count from the top while views count from the bottom, so y is subtracted from
    // content_bottom. With content_bottom 800, scale 2, origin.y 10 and height 100, the top is 800
    // - 220 = 580 and the bottom 780, which is 200 rows for 100 points.
    const double top = content_bottom - (origin.y + v.bounds.size.height) * scale;
    const double bottom = content_bottom - origin.y * scale;
    // Rounds edges, not sizes, so neighbours that share an edge at 10.5 both get 11, with no gap
    // or overlap between them.
    const auto px = [](double edge) { return static_cast<int64_t>(std::llround(edge)); };
    CGContextRef context = make_window_context(pixels, width, height, scale, px(left), px(top), px(right),
                                               px(bottom));
    // User space starts at the view's bounds origin.
    context->offset_x -= v.bounds.origin.x * scale;
    // With a bounds origin of y 30 at scale 2 this shifts by 60 pixels, which puts the point y 30
    // at the view's lower edge.
    context->offset_y -= v.bounds.origin.y * scale;
    {
        // The pool ends with this block, so the wrapper and other objects autoreleased while
        // drawing go away view by view instead of piling up over the tree.
        const objc::AutoreleasePool pool;
        static const SEL with_cg = sel("graphicsContextWithCGContext:flipped:");
        static const SEL set_current = sel("setCurrentContext:");
        static const SEL draw_rect = sel("drawRect:");
        const Class graphics = objc_getClass("NSGraphicsContext");
        const id wrapper = objc::send<id>(graphics, with_cg, static_cast<void*>(context), NO);
        // Retained because setting the wrapper releases the current context, which has to survive
        // until it is put back.
        const id previous = retain(current_context);
        objc::send<void>(graphics, set_current, wrapper);
        // The whole bounds are passed as the area to draw, whether or not the view was flagged.
        objc::send<void>(view, draw_rect, v.bounds);
        objc::send<void>(graphics, set_current, previous);
        release(previous);
    }
    release(context);
    // Cleared after drawRect:, so a setNeedsDisplay: sent to the view during its own drawing does
    // not stay set.
    v.needs_display = false;
    // A copy, because a subview's drawRect: may add or remove views while the loop runs. Subviews
    // come after their parent and in list order, so later ones paint over earlier ones.
    const std::vector<id> subviews = v.subviews;
    for (const id sub : subviews) draw_view_tree(sub, pixels, width, height, scale, content_bottom);
}

bool tree_needs_display(id view) {
    const ViewObject& v = view_of(view);
    if (v.needs_display) return true;
    for (const id sub : v.subviews) {
        if (tree_needs_display(sub)) return true;
    }
    return false;
}

// The view becomes the top of its tree: to_window stops at it for want of a superview, and
// unhandled events go from it to the window. It takes no reference to the view.
void attach_content_view(id view, id window) {
    ViewObject& v = view_of(view);
    v.superview = nullptr;
    v.next_responder = window;
    set_window_recursive(view, window);
    mark_needs_display(view);
}

// Clears the way to the window for the whole subtree, and releases nothing, matching
// attach_content_view.
void detach_content_view(id view) {
    ViewObject& v = view_of(view);
    v.next_responder = nullptr;
    set_window_recursive(view, nullptr);
}

std::vector<std::string> dragged_types_of(id view) { return view_of(view).dragged_types; }

void install_responders() {
    using objc::method;
    // By default a responder declines to become first responder but agrees when asked to take or
    // give up that role, and it forwards input events. Subclasses override what they handle.
    define_class<ResponderObject>(
        "NSResponder", "NSObject",
        {
            method<"@@:">("nextResponder", &responder_next),
            method<"v@:@">("setNextResponder:", &responder_set_next),
            method<"c@:">("acceptsFirstResponder", &responder_no),
            method<"c@:">("becomeFirstResponder", &responder_yes),
            method<"c@:">("resignFirstResponder", &responder_yes),
            method<"v@:@">("mouseDown:", &responder_forward),
            method<"v@:@">("mouseUp:", &responder_forward),
            method<"v@:@">("mouseDragged:", &responder_forward),
            method<"v@:@">("mouseMoved:", &responder_forward),
            method<"v@:@">("rightMouseDown:", &responder_forward),
            method<"v@:@">("rightMouseUp:", &responder_forward),
            method<"v@:@">("rightMouseDragged:", &responder_forward),
            method<"v@:@">("otherMouseDown:", &responder_forward),
            method<"v@:@">("otherMouseUp:", &responder_forward),
            method<"v@:@">("otherMouseDragged:", &responder_forward),
            method<"v@:@">("scrollWheel:", &responder_forward),
            method<"v@:@">("keyDown:", &responder_forward),
            method<"v@:@">("keyUp:", &responder_forward),
            method<"v@:@">("flagsChanged:", &responder_forward),
        });
}

void install_views() {
    using objc::method;
    define_class<ViewObject>(
        "NSView", "NSResponder",
        {
            method<"@@:{CGRect={CGPoint=dd}{CGSize=dd}}">("initWithFrame:", &view_init_frame),
            method<"@@:">("init", &view_init),
            method<"{CGRect={CGPoint=dd}{CGSize=dd}}@:">("frame", &view_frame),
            method<"{CGRect={CGPoint=dd}{CGSize=dd}}@:">("bounds", &view_bounds),
            method<"v@:{CGRect={CGPoint=dd}{CGSize=dd}}">("setFrame:", &view_set_frame),
            method<"v@:{CGSize=dd}">("setFrameSize:", &view_set_frame_size),
            method<"v@:{CGPoint=dd}">("setFrameOrigin:", &view_set_frame_origin),
            method<"@@:">("window", &view_window),
            method<"@@:">("superview", &view_superview),
            method<"@@:">("subviews", &view_subviews),
            method<"v@:@">("addSubview:", &view_add_subview),
            method<"v@:">("removeFromSuperview", &view_remove_from_superview),
            method<"v@:c">("setNeedsDisplay:", &view_set_needs_display),
            method<"c@:">("needsDisplay", &view_needs_display),
            method<"v@:">("display", &view_display),
            method<"v@:">("displayIfNeeded", &view_display_if_needed),
            method<"v@:{CGRect={CGPoint=dd}{CGSize=dd}}">("drawRect:", &view_draw_rect),
            method<"c@:">("isOpaque", &responder_no),
            method<"c@:">("isFlipped", &responder_no),
            method<"c@:@">("acceptsFirstMouse:", &responder_first_mouse),
            method<"{CGPoint=dd}@:{CGPoint=dd}@">("convertPoint:fromView:", &view_convert_from),
            method<"{CGPoint=dd}@:{CGPoint=dd}@">("convertPoint:toView:", &view_convert_to),
            method<"@@:{CGPoint=dd}">("hitTest:", &view_hit_test),
            method<"v@:@">("registerForDraggedTypes:", &view_register_dragged),
            method<"v@:">("unregisterDraggedTypes", &view_unregister_dragged),
            method<"@@:">("registeredDraggedTypes", &view_registered_dragged),
        });
    // CGContext and graphicsPort are two names for one function, and both return the wrapped
    // context without a new reference.
    define_class<GraphicsContextObject>(
        "NSGraphicsContext", "NSObject",
        {
            method<"^v@:">("CGContext", &graphics_cg),
            method<"^v@:">("graphicsPort", &graphics_cg),
            method<"c@:">("isFlipped", &graphics_flipped),
            method<"v@:">("flushGraphics", &graphics_flush),
        },
        {
            method<"@@:^vc">("graphicsContextWithCGContext:flipped:", &graphics_with_cg),
            method<"@@:">("currentContext", &graphics_current),
            method<"v@:@">("setCurrentContext:", &graphics_set_current),
            method<"v@:">("saveGraphicsState", &graphics_save),
            method<"v@:">("restoreGraphicsState", &graphics_restore),
        });
}

}  // namespace standin::appkit
