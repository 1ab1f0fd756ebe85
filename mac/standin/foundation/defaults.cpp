// NSUserDefaults: one process-wide set of values, kept in memory. The
// stand-in's global domain holds "AppleInterfaceStyle" ("Dark" in the dark
// appearance, absent in the light one).
#include "mac/standin/config.hpp"
#include "mac/standin/foundation/foundation.hpp"

#include <map>
#include <mutex>

namespace standin {
namespace {

// The map owns one reference to each value, taken over from the copy made in defaults_set, and
// lock guards both values and seeded.
struct Defaults {
    std::mutex lock;
    std::map<std::string, id> values;  // retained
    bool seeded = false;
};

// Allocated once and not freed, so a thread still running while the program ends can go on using
// it.
Defaults& defaults() {
    static auto* d = new Defaults;
    return *d;
}

// Returns with the lock held, so a caller keeps the returned guard for as long as it touches
// values. The first call also seeds the global domain. It sets seeded before it drops the lock, so
// a second caller does not seed again, and it reads the configuration and makes the string with
// the lock free.
std::unique_lock<std::mutex> locked() {
    Defaults& d = defaults();
    std::unique_lock guard(d.lock);
    if (!d.seeded) {
        d.seeded = true;
        guard.unlock();
        const bool dark = current_config().dark;
        // In the light appearance value stays null and no entry is added, so a lookup of the key
        // gives nil.
        const id value = dark ? constant_string("Dark") : nullptr;
        guard.lock();
        if (value != nullptr) d.values["AppleInterfaceStyle"] = value;
    }
    return guard;
}

// The shared object is a mere handle: the values live in defaults(), not in the object.
id standard_defaults(Class self, SEL) {
    static const id shared = make_immortal(alloc(self));
    return shared;
}

id defaults_object(id, SEL, id key) {
    if (key == nullptr) return nullptr;
    id value = nullptr;
    {
        const auto guard = locked();
        const auto it = defaults().values.find(text_of(key));
        if (it == defaults().values.end()) return nullptr;
        // Retained while the lock is still held, because a defaults_set on another thread may
        // release the map's reference as soon as the lock is free. The autorelease after the block
        // balances it.
        value = retain(it->second);
    }
    return autorelease(value);
}

// A value of another class gives nil and is not converted, so a stored number does not read back
// as a string.
id defaults_string(id self, SEL sel, id key) {
    const id value = defaults_object(self, sel, key);
    return value != nullptr && is_kind_of(value, objc_getClass("NSString")) ? value : nullptr;
}

// Keeps a copy, so later changes to the caller's object do not show here. A nil value removes the
// key.
void defaults_set(id, SEL, id value, id key) {
    if (key == nullptr) fatal("-[NSUserDefaults setObject:forKey:]: nil key");
    static const SEL copy = sel("copy");
    const id stored = value == nullptr ? nullptr : objc::send<id>(value, copy);
    id old = nullptr;
    {
        const auto guard = locked();
        auto& values = defaults().values;
        const std::string name = text_of(key);
        const auto it = values.find(name);
        if (it != values.end()) {
            old = it->second;
            values.erase(it);
        }
        if (stored != nullptr) values[name] = stored;
    }
    // Released after the guard has gone: dropping the last reference can run a dealloc, and one
    // that came back to the defaults would block on this non-recursive mutex.
    release(old);
}

void defaults_remove(id self, SEL, id key) {
    static const SEL set = sel("setObject:forKey:");
    defaults_set(self, set, nullptr, key);
}

BOOL defaults_bool(id self, SEL sel, id key) {
    // The parameter sel hides the lookup function of the same name, hence the qualified call.
    static const SEL bool_value = standin::sel("boolValue");
    const id value = defaults_object(self, sel, key);
    // The value's class decides: NSString as installed by install_string has no boolValue, so a
    // text such as "Dark" reads as NO.
    return value != nullptr && class_respondsToSelector(value->isa, bool_value) ? objc::send<BOOL>(value, bool_value)
                                                                                : NO;
}

// An absent key, a stored zero and a value without integerValue all give 0; objectForKey: tells
// them apart.
NSInteger defaults_integer(id self, SEL sel, id key) {
    static const SEL integer_value = standin::sel("integerValue");
    const id value = defaults_object(self, sel, key);
    return value != nullptr && class_respondsToSelector(value->isa, integer_value)
               ? objc::send<NSInteger>(value, integer_value)
               : 0;
}

BOOL defaults_synchronize(id, SEL) { return YES; }

}  // namespace

void install_defaults() {
    using objc::method;
    // Each template string is an Objective-C type encoding: the result, then self (@) and the
    // selector (:), then the arguments. "v@:@@" returns nothing and takes two objects, and it has
    // to match the function beside it.
    define_class<Object>("NSUserDefaults", "NSObject",
                         {
                             method<"@@:@">("objectForKey:", &defaults_object),
                             method<"@@:@">("stringForKey:", &defaults_string),
                             method<"c@:@">("boolForKey:", &defaults_bool),
                             method<"q@:@">("integerForKey:", &defaults_integer),
                             method<"v@:@@">("setObject:forKey:", &defaults_set),
                             method<"v@:@">("removeObjectForKey:", &defaults_remove),
                             method<"c@:">("synchronize", &defaults_synchronize),
                         },
                         {method<"@@:">("standardUserDefaults", &standard_defaults)});
}

}  // namespace standin
