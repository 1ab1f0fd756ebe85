// NSNotification and the distributed notification centre. There is no other
// process on the stand-in to post distributed notifications, so the ones
// that arrive come from the stand-in itself (the appearance switch of the
// control API). As on the platform they are delivered later, on the main
// thread, while it waits for events; observers are not retained.
#include "mac/standin/foundation/foundation.hpp"
#include "mac/standin/foundation/runloop.hpp"

#include <mutex>
#include <vector>

namespace standin {
namespace {

// Both places that make one in this file pass a nil userInfo, so that getter returns nil for them.
struct NotificationObject : Object {
    id name = nullptr;       // retained
    id object = nullptr;     // retained
    id user_info = nullptr;  // retained
    ~NotificationObject() {
        release(name);
        release(object);
        release(user_info);
    }
};

// One addObserver call. The same observer may appear several times, even under one name, and then
// gets the notification once for each entry. As the pointer is not retained, an observer has to be
// removed before it is freed.
struct Registration {
    uint64_t serial = 0;
    id observer = nullptr;
    SEL selector = nullptr;
    std::string name;  // empty: every name
};

// The lock guards both other members. Serials start at 1 and are not reused, so one names a single
// registration even when an observer is removed and added again.
struct Center {
    std::mutex lock;
    std::vector<Registration> registrations;
    uint64_t next_serial = 1;
};

Center& center() {
    static auto* c = new Center;
    return *c;
}

// The caller owns the result. The object and userInfo are retained here, while new_string already
// returns a reference for the notification to keep.
id new_notification(std::string_view name, id object, id user_info) {
    id n = alloc(objc_getClass("NSNotification"));
    auto& s = storage<NotificationObject>(n);
    s.name = new_string(name);
    s.object = retain(object);
    s.user_info = retain(user_info);
    return n;
}

id notification_name(id self, SEL) { return storage<NotificationObject>(self).name; }
id notification_object(id self, SEL) { return storage<NotificationObject>(self).object; }
id notification_user_info(id self, SEL) { return storage<NotificationObject>(self).user_info; }

id notification_with(Class, SEL, id name, id object) {
    return autorelease(new_notification(text_of(name), object, nullptr));
}

// Registrations are held in center(), not in this object, so the handle itself carries no state.
id default_center(Class self, SEL) {
    static const id shared = make_immortal(alloc(self));
    return shared;
}

// A nil name becomes the empty string, which matches every name. The last argument, the sender to
// filter by, is ignored: notifications arrive whatever object they were posted with.
void add_observer(id, SEL, id observer, SEL selector, id name, id) {
    if (observer == nullptr || selector == nullptr) fatal("-[NSDistributedNotificationCenter addObserver:...]: nil observer or selector");
    Center& c = center();
    const std::lock_guard guard(c.lock);
    c.registrations.push_back(Registration{c.next_serial++, observer, selector, text_of(name)});
}

void remove_observer(id, SEL, id observer) {
    Center& c = center();
    const std::lock_guard guard(c.lock);
    std::erase_if(c.registrations, [observer](const Registration& r) { return r.observer == observer; });
}

// A nil name drops all of the observer's registrations. A given name has to match exactly:
// removing "A" leaves an entry made with a nil name in place, so the observer still hears "A"
// through it. The object argument is ignored.
void remove_observer_named(id, SEL, id observer, id name, id) {
    Center& c = center();
    const std::string wanted = text_of(name);
    const std::lock_guard guard(c.lock);
    std::erase_if(c.registrations, [&](const Registration& r) {
        return r.observer == observer && (wanted.empty() || r.name == wanted);
    });
}

void post_named(id, SEL, id name, id object) { post_distributed_notification(text_of(name), object); }

// Drops userInfo and the deliver-immediately flag; delivery is queued just as for the shorter
// method.
void post_named_full(id, SEL, id name, id object, id, BOOL) { post_distributed_notification(text_of(name), object); }

}  // namespace

void post_distributed_notification(std::string_view name, id object) {
    const std::string text(name);
    // The queued task holds this reference, so the object outlives the caller's own until
    // delivery. The name is copied into text for the same reason, as a string_view does not own
    // its characters.
    retain(object);
    runloop::post_task([text, object] {
        // Matches are copied under the lock and the selectors sent without it, so an observer may
        // add or remove registrations from inside its method without a deadlock. One added during
        // delivery is not in the copy and misses this notification.
        std::vector<Registration> matching;
        {
            Center& c = center();
            const std::lock_guard guard(c.lock);
            for (const Registration& r : c.registrations) {
                if (r.name.empty() || r.name == text) matching.push_back(r);
            }
        }
        // Declared before the notification, so that it drains when the task ends and lets go of
        // the autoreleased objects made on the way.
        const objc::AutoreleasePool pool;
        const id notification = autorelease(new_notification(text, object, nullptr));
        // The notification has retained the object by now, so the reference taken when posting can
        // go.
        release(object);
        for (const Registration& r : matching) {
            // An observer removed by an earlier one in this delivery is skipped.
            bool still = false;
            {
                // Looked up afresh before each send, and by serial instead of observer pointer. If
                // serial 1 removes the observer of serial 2 and adds it again as serial 3, serial
                // 2 is no longer found and nothing is sent for it.
                Center& c = center();
                const std::lock_guard guard(c.lock);
                for (const Registration& now : c.registrations) still = still || now.serial == r.serial;
            }
            if (still) objc::send<void>(r.observer, r.selector, notification);
        }
    });
}

void install_notifications() {
    using objc::method;
    define_class<NotificationObject>("NSNotification", "NSObject",
                                     {
                                         method<"@@:">("name", &notification_name),
                                         method<"@@:">("object", &notification_object),
                                         method<"@@:">("userInfo", &notification_user_info),
                                     },
                                     {method<"@@:@@">("notificationWithName:object:", &notification_with)});
    define_class<Object>("NSDistributedNotificationCenter", "NSObject",
                         {
                             method<"v@:@:@@">("addObserver:selector:name:object:", &add_observer),
                             method<"v@:@">("removeObserver:", &remove_observer),
                             method<"v@:@@@">("removeObserver:name:object:", &remove_observer_named),
                             method<"v@:@@">("postNotificationName:object:", &post_named),
                             method<"v@:@@@c">("postNotificationName:object:userInfo:deliverImmediately:",
                                               &post_named_full),
                         },
                         {method<"@@:">("defaultCenter", &default_center)});
}

}  // namespace standin
