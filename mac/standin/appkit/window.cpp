// NSWindow: a window-server window with a content view and a backing store.
// Frames are AppKit global points (bottom-left origin). Setting a frame or a
// content size never applies the minimum sizes (only a user's resize would);
// a change of size sends windowDidResize: to the delegate, a change of the
// backing scale (a move onto a display of another density)
// windowDidChangeBackingProperties:.
#include "mac/standin/appkit/appkit.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace standin::appkit {

// Drops the references the window owns: the content view made by window_init or retained by
// window_set_content_view, and the colour retained by window_set_background. The delegate and
// first responder are stored without a retain, so they are not released here.
WindowObject::~WindowObject() {
    release(content_view);
    release(background);
}

namespace {

// Height in points, so display_window multiplies it by the scale before counting pixel rows: 28 at
// scale 2 is 56 rows.
constexpr double kTitleBarHeight = 28;
constexpr uint32_t kTitleBarColour = 0xFFE8E8E8;

WindowObject& window_of(id self) { return storage<WindowObject>(self); }

// With full-size content the content view covers the whole frame, so such a window counts as
// having no bar even though it is titled. Both the geometry helpers and the drawing in
// display_window rely on this one test.
bool has_title_bar(NSUInteger style) {
    return (style & NSWindowStyleMaskTitled) != 0 && (style & NSWindowStyleMaskFullSizeContentView) == 0;
}

// The origin stays put because it is the bottom-left corner and the bar is taken off the top. A
// titled frame 328 high gives content 300 high; one only 20 high gives 0, not a negative height.
CGRect content_for_frame(CGRect frame, NSUInteger style) {
    if (has_title_bar(style)) frame.size.height = std::max(0.0, frame.size.height - kTitleBarHeight);
    return frame;
}

// Undoes content_for_frame for titled frames at least as tall as the bar. Shorter frames do not
// round-trip, since their content height was cut to 0 and comes back as 28.
CGRect frame_for_content(CGRect content, NSUInteger style) {
    if (has_title_bar(style)) content.size.height += kTitleBarHeight;
    return content;
}

std::string program_name() {
    // Worked out on the first call and kept for the life of the process; the fallback covers a
    // null name, from which a std::string must not be built.
    static const std::string name = [] {
        const char* n = program_invocation_short_name;
        return std::string(n == nullptr ? "program" : n);
    }();
    return name;
}

double scale_for(CGRect frame) { return ws::display_for(to_global(frame)).scale; }

// Applies a new frame: the content view follows, the window server learns
// of it, and the delegate hears of a new size or density.
void apply_frame(id self, CGRect frame) {
    WindowObject& w = window_of(self);
    // The comparison has to come before w.frame is overwritten. It looks at the size alone, so a
    // plain move neither sends windowDidResize: nor, at an unchanged scale, forces a redraw.
    const bool resized = frame.size.width != w.frame.size.width || frame.size.height != w.frame.size.height;
    w.frame = frame;
    const double scale = scale_for(frame);
    const bool rescaled = scale != w.scale;
    w.scale = scale;
    // The content view is placed in window coordinates, hence the zero origin. It is sent
    // setFrame: on each call, even when the size is the same, and window_set_style depends on that
    // to refit the view after a style change.
    if (w.content_view != nullptr) {
        const CGRect content = content_for_frame(frame, w.style);
        static const SEL set_frame = sel("setFrame:");
        objc::send<void>(w.content_view, set_frame, CGRect{{0, 0}, content.size});
    }
    // This only marks the window. The drawing is done by a caller that asks for it at once, or
    // later by display_needed_windows or order.
    if (resized || rescaled) w.needs_display = true;
    // The server gets the new frame before the delegate is told, so a delegate that queries the
    // server from its callback finds the state it was told about.
    sync_window(self);
    if (resized) notify_window_delegate(self, "windowDidResize:", "NSWindowDidResizeNotification");
    if (rescaled) {
        notify_window_delegate(self, "windowDidChangeBackingProperties:",
                        "NSWindowDidChangeBackingPropertiesNotification");
    }
}

// Asks by message instead of calling window_can_become_key, so a subclass that overrides
// canBecomeKeyWindow is respected.
bool can_become_key(id window) {
    static const SEL can = sel("canBecomeKeyWindow");
    return objc::send<BOOL>(window, can) != NO;
}

// The next window to take key status when the key window goes away.
void pass_key_on(id leaving) {
    // A window that is not key can leave without disturbing the one that is.
    if (key_window() != leaving) return;
    id next = nullptr;
    // Walks the server's list from the front and takes the first on-screen window of this process
    // that accepts key status. The leaving window is skipped explicitly, so the result does not
    // depend on the list having dropped it already. If nothing qualifies, next stays null and
    // there is no key window.
    for (const ws::WindowState& s : ws::windows_front_to_back()) {
        if (!s.on_screen() || s.pid != getpid()) continue;
        const id candidate = window_with_number(s.number);
        if (candidate != nullptr && candidate != leaving && can_become_key(candidate)) {
            next = candidate;
            break;
        }
    }
    make_key(next);
}

// Shared path for showing and hiding: a positive place means front, a negative one back, and 0
// takes the window off screen. Callers without a reference window pass 0 as relative.
void order(id self, int place, uint32_t relative) {
    WindowObject& w = window_of(self);
    if (place != 0) {
        w.ordered_in = true;
        // A window comes on screen with its content drawn.
        if (w.needs_display || (w.content_view != nullptr && tree_needs_display(w.content_view)) ||
            w.backing.empty()) {
            display_window(self);
        }
    } else {
        w.ordered_in = false;
    }
    // A miniaturized window keeps ordered_in true but is sent to the server as ordered out. This
    // is why window_deminiaturize clears the flag before it calls here.
    ws::order_window(w.number, w.miniaturized ? 0 : place, relative);
    // Key status moves on only after the server has been told of the new order, because
    // pass_key_on reads the server's list.
    if (place == 0 || w.miniaturized) pass_key_on(self);
}

// Builds the window from the inside out: style, frame and scale first, then the server window that
// supplies the number, then the content view. The given rectangle is the content, so a titled 400
// by 300 request produces a frame of 400 by 328. The backing and defer arguments are ignored, and
// the window is not put on screen.
id window_init(id self, SEL, CGRect content, NSUInteger style, NSUInteger, BOOL) {
    WindowObject& w = window_of(self);
    w.style = style;
    w.frame = frame_for_content(content, style);
    w.scale = scale_for(w.frame);
    // Only the process, owner name, frame and sharing are set at creation. Title, level, alpha and
    // the rest reach the server with the first sync_window.
    ws::WindowState state;
    state.pid = getpid();
    state.owner_name = program_name();
    state.frame = to_global(w.frame);
    state.sharing = static_cast<uint32_t>(w.sharing);
    w.number = ws::create_window(state);
    register_window(self);
    static const SEL init_frame = sel("initWithFrame:");
    const id view = objc::send<id>(alloc(objc_getClass("NSView")), init_frame,
                                   CGRect{{0, 0}, content_for_frame(w.frame, style).size});
    // The reference from alloc and init is kept as the window's own, so there is no retain here,
    // unlike in window_set_content_view.
    w.content_view = view;
    attach_content_view(view, self);
    return self;
}

void window_dealloc(id self, SEL) {
    WindowObject& w = window_of(self);
    // Key status is dropped outright, with no search for a successor as in pass_key_on;
    // window_close has already done that search through order when a window is closed first.
    if (key_window() == self) make_key(nullptr);
    unregister_window(self);
    ws::destroy_window(w.number);
    // Others may still hold the content view, so its tie to the window is cut before the window
    // goes away.
    if (w.content_view != nullptr) detach_content_view(w.content_view);
    // Must stay last, as w refers to storage that belongs to self.
    self->isa->destroy(self);
}

CGRect window_frame(id self, SEL) { return window_of(self).frame; }

// With display NO a changed size is only marked, and the pixels are redrawn at the next drawing
// pass.
void window_set_frame_display(id self, SEL, CGRect frame, BOOL display) {
    apply_frame(self, frame);
    if (display != NO) display_window(self);
}

// The animate flag is ignored: the frame takes its final value at once.
void window_set_frame_display_animate(id self, SEL, CGRect frame, BOOL display, BOOL) {
    window_set_frame_display(self, nullptr, frame, display);
}

// The size is passed back unchanged, so the delegate can hear of a new density from this call but
// not of a resize.
void window_set_frame_origin(id self, SEL, CGPoint origin) {
    apply_frame(self, CGRect{origin, window_of(self).frame.size});
}

// The bottom-left corner stays fixed, so a window grows upwards. Asking for 640 by 480 on a titled
// window sets a frame 508 high.
void window_set_content_size(id self, SEL, CGSize size) {
    const WindowObject& w = window_of(self);
    const CGRect frame = frame_for_content(CGRect{w.frame.origin, size}, w.style);
    apply_frame(self, frame);
}

CGRect window_content_rect_for(id self, SEL, CGRect frame) { return content_for_frame(frame, window_of(self).style); }
CGRect window_frame_rect_for(id self, SEL, CGRect content) { return frame_for_content(content, window_of(self).style); }
NSUInteger window_style(id self, SEL) { return window_of(self).style; }

void window_set_style(id self, SEL, NSUInteger style) {
    // The style is stored first because apply_frame reads it to size the content view. Dropping
    // the title bar from a frame 328 high grows the content from 300 to 328 while the frame stays
    // the same.
    window_of(self).style = style;
    apply_frame(self, window_of(self).frame);
    // The frame did not change size, so apply_frame saw no reason to redraw; the bar may have come
    // or gone, so the mark is set here.
    window_of(self).needs_display = true;
}

id window_content_view(id self, SEL) { return window_of(self).content_view; }

void window_set_content_view(id self, SEL, id view) {
    WindowObject& w = window_of(self);
    // Setting the same view again leaves the first responder and key view choice alone.
    if (view == w.content_view) return;
    // Retained before the old view is released: the new view may be a descendant of the old one
    // and be kept alive only by it.
    retain(view);
    if (w.content_view != nullptr) {
        detach_content_view(w.content_view);
        release(w.content_view);
    }
    w.content_view = view;
    if (view != nullptr) {
        static const SEL set_frame = sel("setFrame:");
        objc::send<void>(view, set_frame, CGRect{{0, 0}, content_for_frame(w.frame, w.style).size});
        attach_content_view(view, self);
    }
    // A responder other than the window may belong to the tree just removed, so it is forgotten.
    // Null stands for the window itself, as window_first_responder shows.
    if (w.first_responder != nullptr && w.first_responder != self) w.first_responder = nullptr;
    w.key_view_chosen = false;
    w.needs_display = true;
}

id window_delegate(id self, SEL) { return window_of(self).delegate; }
void window_set_delegate(id self, SEL, id delegate) { window_of(self).delegate = delegate; }

// Generates a getter and setter for one bool field, turning any nonzero BOOL into true. Of the six
// flags below, only ignores_mouse is among the fields sync_window sends; for the others the call
// resends unchanged state.
#define WINDOW_FLAG(getter, setter, field)                                                  \
    BOOL getter(id self, SEL) { return window_of(self).field ? YES : NO; }                  \
    void setter(id self, SEL, BOOL value) {                                                 \
        window_of(self).field = value != NO;                                                \
        sync_window(self);                                                                  \
    }

WINDOW_FLAG(window_released_when_closed, window_set_released_when_closed, released_when_closed)
WINDOW_FLAG(window_has_shadow, window_set_has_shadow, has_shadow)
WINDOW_FLAG(window_accepts_mouse_moved, window_set_accepts_mouse_moved, accepts_mouse_moved)
WINDOW_FLAG(window_ignores_mouse, window_set_ignores_mouse, ignores_mouse)
WINDOW_FLAG(window_excluded_from_menu, window_set_excluded_from_menu, excluded_from_windows_menu)
WINDOW_FLAG(window_titlebar_transparent, window_set_titlebar_transparent, titlebar_transparent)

BOOL window_opaque(id self, SEL) { return window_of(self).opaque ? YES : NO; }
// Not sent to the server by sync_window; a change here only marks the window for redrawing.
void window_set_opaque(id self, SEL, BOOL value) {
    window_of(self).opaque = value != NO;
    window_of(self).needs_display = true;
}

NSInteger window_level(id self, SEL) { return window_of(self).level; }
void window_set_level(id self, SEL, NSInteger level) {
    window_of(self).level = level;
    // The server must know the new level before the window is ordered to the front of it.
    sync_window(self);
    // A window moved to another level comes to the front of it.
    if (window_of(self).ordered_in) ws::order_window(window_of(self).number, 1, 0);
}

NSUInteger window_sharing(id self, SEL) { return window_of(self).sharing; }
void window_set_sharing(id self, SEL, NSUInteger sharing) {
    window_of(self).sharing = sharing;
    sync_window(self);
}

NSUInteger window_collection(id self, SEL) { return window_of(self).collection; }
void window_set_collection(id self, SEL, NSUInteger behavior) {
    window_of(self).collection = behavior;
    sync_window(self);
}

double window_alpha(id self, SEL) { return window_of(self).alpha; }
void window_set_alpha(id self, SEL, double alpha) {
    // Out-of-range values are pulled to the nearest end, so 1.7 is stored as 1.0 and -0.2 as 0.0.
    window_of(self).alpha = std::clamp(alpha, 0.0, 1.0);
    sync_window(self);
}

NSInteger window_animation(id self, SEL) { return window_of(self).animation_behavior; }
void window_set_animation(id self, SEL, NSInteger behavior) { window_of(self).animation_behavior = behavior; }

NSInteger window_title_visibility(id self, SEL) { return window_of(self).title_visibility; }
void window_set_title_visibility(id self, SEL, NSInteger value) { window_of(self).title_visibility = value; }

// Makes a new string on each call and autoreleases it, so the caller owns nothing and later title
// changes do not alter a string already handed out.
id window_title(id self, SEL) { return autorelease(new_string(window_of(self).title)); }
void window_set_title(id self, SEL, id title) {
    window_of(self).title = text_of(title);
    sync_window(self);
}

// With no colour set, the answer is NSColor's windowBackgroundColor, looked up on each call and
// not stored.
id window_background(id self, SEL) {
    const id colour = window_of(self).background;
    if (colour != nullptr) return colour;
    static const SEL window_colour = sel("windowBackgroundColor");
    return objc::send<id>(objc_getClass("NSColor"), window_colour);
}

void window_set_background(id self, SEL, id colour) {
    WindowObject& w = window_of(self);
    // Retain before release, so that setting the colour already in use cannot free it in between.
    retain(colour);
    release(w.background);
    w.background = colour;
    w.needs_display = true;
}

CGSize window_content_min(id self, SEL) { return window_of(self).content_min_size; }
void window_set_content_min(id self, SEL, CGSize size) { window_of(self).content_min_size = size; }
CGSize window_min_size(id self, SEL) { return window_of(self).min_size; }
void window_set_min_size(id self, SEL, CGSize size) { window_of(self).min_size = size; }

NSInteger window_number(id self, SEL) { return window_of(self).number; }
double window_backing_scale(id self, SEL) { return window_of(self).scale; }

id window_screen(id self, SEL) { return new_screen_object(ws::display_for(to_global(window_of(self).frame))); }

// Tells whether the window is ordered in and not miniaturized; being covered by others or fully
// transparent does not count against it.
BOOL window_visible(id self, SEL) {
    const WindowObject& w = window_of(self);
    return w.ordered_in && !w.miniaturized ? YES : NO;
}

BOOL window_miniaturized(id self, SEL) { return window_of(self).miniaturized ? YES : NO; }

void window_order_front(id self, SEL, id) { order(self, 1, 0); }
void window_order_back(id self, SEL, id) { order(self, -1, 0); }
void window_order_out(id self, SEL, id) { order(self, 0, 0); }
void window_order_front_regardless(id self, SEL) { order(self, 1, 0); }

void window_order_relative(id self, SEL, NSInteger place, NSInteger relative) {
    // The place is reduced to its sign and a negative window number becomes 0, which order treats
    // as no reference window. A place of 5 with relative -3 becomes 1 and 0.
    order(self, place > 0 ? 1 : place < 0 ? -1 : 0, static_cast<uint32_t>(std::max<NSInteger>(relative, 0)));
}

void window_make_key(id self, SEL) {
    if (can_become_key(self)) make_key(self);
}

void window_make_key_and_order_front(id self, SEL, id) {
    // Ordering comes first and happens regardless, so a window that refuses key status is still
    // brought to the front.
    order(self, 1, 0);
    window_make_key(self, nullptr);
}

// Does nothing because main status is not stored: window_is_main gives the same answer as
// window_is_key.
void window_make_main(id, SEL) {}

BOOL window_is_key(id self, SEL) { return key_window() == self ? YES : NO; }
BOOL window_is_main(id self, SEL) { return key_window() == self ? YES : NO; }

// Borderless windows take key status only when a subclass says so.
BOOL window_can_become_key(id self, SEL) {
    // Either bit is enough, so a resizable window without a title bar qualifies too. The same
    // function answers canBecomeMainWindow.
    return (window_of(self).style & (NSWindowStyleMaskTitled | NSWindowStyleMaskResizable)) != 0 ? YES : NO;
}

void window_miniaturize(id self, SEL, id) {
    WindowObject& w = window_of(self);
    // A repeated request returns here, so the delegate is told once per change.
    // window_deminiaturize has the matching guard.
    if (w.miniaturized) return;
    w.miniaturized = true;
    // ordered_in is left as it was; the miniaturized flag alone hides the window, both for
    // window_visible and for the server.
    sync_window(self);
    pass_key_on(self);
    notify_window_delegate(self, "windowDidMiniaturize:", "NSWindowDidMiniaturizeNotification");
}

void window_deminiaturize(id self, SEL, id) {
    WindowObject& w = window_of(self);
    if (!w.miniaturized) return;
    // Cleared before order runs, which would otherwise send the window to the server as ordered
    // out and pass key status on.
    w.miniaturized = false;
    sync_window(self);
    order(self, 1, 0);
    notify_window_delegate(self, "windowDidDeminiaturize:", "NSWindowDidDeminiaturizeNotification");
}

void window_close(id self, SEL) {
    // The delegate hears of the closing while the window is still in place, before order hides it
    // and hands on key status.
    notify_window_delegate(self, "windowWillClose:", "NSWindowWillCloseNotification");
    order(self, 0, 0);
    // This may drop the last reference and run window_dealloc, so nothing may touch self after it.
    if (window_of(self).released_when_closed) release(self);
}

// Gives the delegate a veto: only an explicit NO from windowShouldClose: stops the close, and a
// missing delegate or method counts as consent. Calling close directly skips the question.
void window_perform_close(id self, SEL, id) {
    const id delegate = window_of(self).delegate;
    static const SEL should_close = sel("windowShouldClose:");
    if (delegate != nullptr && class_respondsToSelector(delegate->isa, should_close) &&
        objc::send<BOOL>(delegate, should_close, self) == NO) {
        return;
    }
    window_close(self, nullptr);
}

// Zoom fills the visible frame of the window's screen and toggles back.
void window_zoom(id self, SEL, id) {
    WindowObject& w = window_of(self);
    const id screen = window_screen(self, nullptr);
    static const SEL visible_frame = sel("visibleFrame");
    const CGRect target = objc::send<CGRect>(screen, visible_frame);
    apply_frame(self, target);
    display_window(self);
    (void)w;
}

id window_first_responder(id self, SEL) {
    const id r = window_of(self).first_responder;
    return r == nullptr ? self : r;
}

BOOL window_make_first_responder(id self, SEL, id responder) {
    WindowObject& w = window_of(self);
    // Null and the window itself are accepted without asking. Another responder that declines
    // leaves the current one in place and returns NO.
    if (responder != nullptr && responder != self) {
        static const SEL accepts = sel("acceptsFirstResponder");
        if (objc::send<BOOL>(responder, accepts) == NO) return NO;
    }
    // The window is stored as null, the form window_first_responder turns back into self.
    w.first_responder = responder == self ? nullptr : responder;
    w.key_view_chosen = true;
    return YES;
}

void window_display(id self, SEL) { display_window(self); }

void window_display_if_needed(id self, SEL) {
    const WindowObject& w = window_of(self);
    if (w.needs_display || (w.content_view != nullptr && tree_needs_display(w.content_view))) display_window(self);
}

BOOL window_views_need_display(id self, SEL) {
    const WindowObject& w = window_of(self);
    return w.content_view != nullptr && tree_needs_display(w.content_view) ? YES : NO;
}

void window_set_views_need_display(id self, SEL, BOOL flag) {
    // NO is ignored and does not cancel a redraw already pending; display_window is what clears
    // the mark.
    if (flag != NO) window_of(self).needs_display = true;
}

// Records where the pointer and the window stood when the drag began; the frame itself is not
// changed here.
void window_perform_drag(id self, SEL, id) {
    WindowObject& w = window_of(self);
    const CGPoint p = ws::pointer();
    w.moving = true;
    w.move_pointer_start = p;
    w.move_origin_start = w.frame.origin;
}

// Pointer and global rectangle measure y downwards, the result upwards from the window's bottom
// edge. With the window's left at 100 and bottom at 500, a pointer at (150, 420) gives (50, 80). A
// pointer outside the window gives negative or oversized values.
CGPoint window_mouse_location(id self, SEL) {
    const CGPoint p = ws::pointer();
    const ws::Rect g = to_global(window_of(self).frame);
    return CGPoint{p.x - g.x, g.bottom() - p.y};
}

// Window and screen coordinates both start at the bottom left, so a shift by the frame origin is
// enough: (10, 20) in a window at (100, 200) becomes (110, 220).
CGRect window_convert_rect_to_screen(id self, SEL, CGRect rect) {
    const CGPoint o = window_of(self).frame.origin;
    return CGRect{{rect.origin.x + o.x, rect.origin.y + o.y}, rect.size};
}

CGPoint window_convert_point_from_screen(id self, SEL, CGPoint p) {
    const CGPoint o = window_of(self).frame.origin;
    return CGPoint{p.x - o.x, p.y - o.y};
}

// A class method, so there is no window to read from. The point is flipped to the server's
// downward y: with a main height of 900, y 100 becomes 800. The answer is 0 when no window is
// found.
NSInteger window_number_at_point(Class, SEL, CGPoint point, NSInteger below) {
    const CGPoint global{point.x, ws::main_height() - point.y};
    return ws::window_at(global, static_cast<uint32_t>(std::max<NSInteger>(below, 0)), std::nullopt).value_or(0);
}

}  // namespace

// Sends the notification straight to the delegate, and does nothing if there is no delegate or it
// does not implement the selector. The local pool frees the autoreleased name string on return
// instead of leaving it to the caller's pool.
void notify_window_delegate(id window, const char* selector, const char* name) {
    const id delegate = window_of(window).delegate;
    // The local variable hides the function of the same name from here on, which is why the later
    // lookup is written with its namespace. It is not static like the other selectors because it
    // differs from call to call.
    const SEL sel = standin::sel(selector);
    if (delegate == nullptr || !class_respondsToSelector(delegate->isa, sel)) return;
    const objc::AutoreleasePool pool;
    static const SEL make = standin::sel("notificationWithName:object:");
    const id notification = objc::send<id>(objc_getClass("NSNotification"), make, autorelease(new_string(name)),
                                           window);
    objc::send<void>(delegate, sel, notification);
}

// Sends the window's server-side properties together, so a setter changes its field first and then
// calls this. Ordering is not part of it and goes through order_window; a new property the server
// must know has to be added to this list.
void sync_window(id window) {
    const WindowObject& w = window_of(window);
    const ws::Rect frame = to_global(w.frame);
    ws::update_window(w.number, [&](ws::WindowState& s) {
        s.frame = frame;
        s.level = w.level;
        s.alpha = w.alpha;
        s.sharing = static_cast<uint32_t>(w.sharing);
        s.ignores_mouse = w.ignores_mouse;
        s.collection_behavior = w.collection;
        s.title = w.title;
        s.miniaturized = w.miniaturized;
    });
}

// Redraws the whole window and publishes the result: background first, then the title bar, then
// the view tree on top, so later layers cover earlier ones. There is no partial redraw.
void display_window(id window) {
    WindowObject& w = window_of(window);
    // Sizes are rounded to whole pixels and never fall below 1, so even an empty frame has a
    // buffer. A width of 100.3 points at scale 2 is 200.6, which becomes 201 pixels.
    const auto width = static_cast<uint32_t>(std::max(1.0, std::round(w.frame.size.width * w.scale)));
    const auto height = static_cast<uint32_t>(std::max(1.0, std::round(w.frame.size.height * w.scale)));
    if (width != w.backing_width || height != w.backing_height) {
        // The buffer is resized only when the pixel size changes. The width is widened to size_t
        // before multiplying, so the product is not worked out in 32 bits.
        w.backing.assign(static_cast<size_t>(width) * height, 0);
        w.backing_width = width;
        w.backing_height = height;
    }
    // Asked by message, so a subclass's own backgroundColor is used and window_background supplies
    // the default.
    static const SEL background = sel("backgroundColor");
    const uint32_t fill = color_argb(objc::send<id>(window, background));
    std::fill(w.backing.begin(), w.backing.end(), fill);
    if (has_title_bar(w.style)) {
        // The bar takes the first rows of the buffer, which are the top of the window. Capping it
        // at the height keeps the fill inside the buffer: a window 20 pixels high gets 20 rows,
        // not 56.
        const auto bar = static_cast<size_t>(std::min<double>(height, std::round(kTitleBarHeight * w.scale)));
        std::fill_n(w.backing.begin(), bar * width, kTitleBarColour);
    }
    // Cleared before the views draw, so a mark set during drawing survives and leads to another
    // pass.
    w.needs_display = false;
    // Views may change the window (or release it) while they draw.
    retain(window);
    if (w.content_view != nullptr) {
        // Held apart from the window's own reference, since drawing may replace the content view
        // and so release this one.
        const id content = retain(w.content_view);
        draw_view_tree(content, w.backing.data(), width, height, w.scale, height);
        release(content);
    }
    auto surface = std::make_shared<ws::Surface>();
    surface->width = width;
    surface->height = height;
    surface->scale = w.scale;
    surface->pixels = w.backing;
    ws::set_surface(w.number, std::move(surface));
    release(window);
}

// Draws what has been marked since the last pass. Windows that are ordered out are skipped with
// their marks intact, and order draws them when they are shown.
void display_needed_windows() {
    for (const id window : all_windows()) {
        const WindowObject& w = window_of(window);
        if (!w.ordered_in) continue;
        if (w.needs_display || (w.content_view != nullptr && tree_needs_display(w.content_view))) {
            display_window(window);
        }
    }
}

// Declared outside the unnamed namespace, so it has external linkage; the method table below takes
// its address.
void window_send_event(id self, SEL, id event);

void install_windows() {
    using objc::method;
    // Each encoding string must match its function's signature: v is void, @ an object, : the
    // selector, c BOOL, q and Q signed and unsigned integers, d a double. The first list holds
    // instance methods, the second class methods. Some selectors share a function, such as
    // miniaturize: with performMiniaturize: and zoom: with performZoom:, so changing that function
    // changes both.
    define_class<WindowObject>(
        "NSWindow", "NSResponder",
        {
            method<"@@:{CGRect={CGPoint=dd}{CGSize=dd}}QQc">("initWithContentRect:styleMask:backing:defer:",
                                                            &window_init),
            method<"v@:">("dealloc", &window_dealloc),
            method<"{CGRect={CGPoint=dd}{CGSize=dd}}@:">("frame", &window_frame),
            method<"v@:{CGRect={CGPoint=dd}{CGSize=dd}}c">("setFrame:display:", &window_set_frame_display),
            method<"v@:{CGRect={CGPoint=dd}{CGSize=dd}}cc">("setFrame:display:animate:",
                                                            &window_set_frame_display_animate),
            method<"v@:{CGPoint=dd}">("setFrameOrigin:", &window_set_frame_origin),
            method<"v@:{CGSize=dd}">("setContentSize:", &window_set_content_size),
            method<"{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}">("contentRectForFrameRect:",
                                                                                        &window_content_rect_for),
            method<"{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}">("frameRectForContentRect:",
                                                                                        &window_frame_rect_for),
            method<"Q@:">("styleMask", &window_style),
            method<"v@:Q">("setStyleMask:", &window_set_style),
            method<"@@:">("contentView", &window_content_view),
            method<"v@:@">("setContentView:", &window_set_content_view),
            method<"@@:">("delegate", &window_delegate),
            method<"v@:@">("setDelegate:", &window_set_delegate),
            method<"c@:">("isReleasedWhenClosed", &window_released_when_closed),
            method<"v@:c">("setReleasedWhenClosed:", &window_set_released_when_closed),
            method<"c@:">("hasShadow", &window_has_shadow),
            method<"v@:c">("setHasShadow:", &window_set_has_shadow),
            method<"c@:">("acceptsMouseMovedEvents", &window_accepts_mouse_moved),
            method<"v@:c">("setAcceptsMouseMovedEvents:", &window_set_accepts_mouse_moved),
            method<"c@:">("ignoresMouseEvents", &window_ignores_mouse),
            method<"v@:c">("setIgnoresMouseEvents:", &window_set_ignores_mouse),
            method<"c@:">("isExcludedFromWindowsMenu", &window_excluded_from_menu),
            method<"v@:c">("setExcludedFromWindowsMenu:", &window_set_excluded_from_menu),
            method<"c@:">("titlebarAppearsTransparent", &window_titlebar_transparent),
            method<"v@:c">("setTitlebarAppearsTransparent:", &window_set_titlebar_transparent),
            method<"c@:">("isOpaque", &window_opaque),
            method<"v@:c">("setOpaque:", &window_set_opaque),
            method<"q@:">("level", &window_level),
            method<"v@:q">("setLevel:", &window_set_level),
            method<"Q@:">("sharingType", &window_sharing),
            method<"v@:Q">("setSharingType:", &window_set_sharing),
            method<"Q@:">("collectionBehavior", &window_collection),
            method<"v@:Q">("setCollectionBehavior:", &window_set_collection),
            method<"d@:">("alphaValue", &window_alpha),
            method<"v@:d">("setAlphaValue:", &window_set_alpha),
            method<"q@:">("animationBehavior", &window_animation),
            method<"v@:q">("setAnimationBehavior:", &window_set_animation),
            method<"q@:">("titleVisibility", &window_title_visibility),
            method<"v@:q">("setTitleVisibility:", &window_set_title_visibility),
            method<"@@:">("title", &window_title),
            method<"v@:@">("setTitle:", &window_set_title),
            method<"@@:">("backgroundColor", &window_background),
            method<"v@:@">("setBackgroundColor:", &window_set_background),
            method<"{CGSize=dd}@:">("contentMinSize", &window_content_min),
            method<"v@:{CGSize=dd}">("setContentMinSize:", &window_set_content_min),
            method<"{CGSize=dd}@:">("minSize", &window_min_size),
            method<"v@:{CGSize=dd}">("setMinSize:", &window_set_min_size),
            method<"q@:">("windowNumber", &window_number),
            method<"d@:">("backingScaleFactor", &window_backing_scale),
            method<"@@:">("screen", &window_screen),
            method<"c@:">("isVisible", &window_visible),
            method<"c@:">("isMiniaturized", &window_miniaturized),
            method<"v@:@">("orderFront:", &window_order_front),
            method<"v@:@">("orderBack:", &window_order_back),
            method<"v@:@">("orderOut:", &window_order_out),
            method<"v@:">("orderFrontRegardless", &window_order_front_regardless),
            method<"v@:qq">("orderWindow:relativeTo:", &window_order_relative),
            method<"v@:">("makeKeyWindow", &window_make_key),
            method<"v@:">("makeMainWindow", &window_make_main),
            method<"v@:@">("makeKeyAndOrderFront:", &window_make_key_and_order_front),
            method<"c@:">("isKeyWindow", &window_is_key),
            method<"c@:">("isMainWindow", &window_is_main),
            method<"c@:">("canBecomeKeyWindow", &window_can_become_key),
            method<"c@:">("canBecomeMainWindow", &window_can_become_key),
            method<"v@:@">("miniaturize:", &window_miniaturize),
            method<"v@:@">("deminiaturize:", &window_deminiaturize),
            method<"v@:@">("performMiniaturize:", &window_miniaturize),
            method<"v@:@">("zoom:", &window_zoom),
            method<"v@:@">("performZoom:", &window_zoom),
            method<"v@:">("close", &window_close),
            method<"v@:@">("performClose:", &window_perform_close),
            method<"@@:">("firstResponder", &window_first_responder),
            method<"c@:@">("makeFirstResponder:", &window_make_first_responder),
            method<"v@:">("display", &window_display),
            method<"v@:">("displayIfNeeded", &window_display_if_needed),
            method<"c@:">("viewsNeedDisplay", &window_views_need_display),
            method<"v@:c">("setViewsNeedDisplay:", &window_set_views_need_display),
            method<"v@:@">("performWindowDragWithEvent:", &window_perform_drag),
            method<"{CGPoint=dd}@:">("mouseLocationOutsideOfEventStream", &window_mouse_location),
            method<"{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}">("convertRectToScreen:",
                                                                                        &window_convert_rect_to_screen),
            method<"{CGPoint=dd}@:{CGPoint=dd}">("convertPointFromScreen:", &window_convert_point_from_screen),
            method<"v@:@">("sendEvent:", &window_send_event),
        },
        {
            method<"q@:{CGPoint=dd}q">("windowNumberAtPoint:belowWindowWithWindowNumber:", &window_number_at_point),
        });
}

}  // namespace standin::appkit
