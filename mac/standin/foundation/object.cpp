// NSObject: allocation, reference counting and introspection for every class.
#include "mac/standin/foundation/foundation.hpp"

#include <fmt/format.h>

namespace standin {
namespace {

id object_alloc(Class self, SEL) { return alloc(self); }

// Sends init as a message, so a subclass's own init runs. The caller owns the result.
id object_new(Class self, SEL) {
    static const SEL init = sel("init");
    return objc::send<id>(alloc(self), init);
}

Class class_self(Class self, SEL) { return self; }
// Null for NSObject, the root; the loops up the superclass chain end on that.
Class class_super(Class self, SEL) { return self->superclass; }

BOOL class_instances_respond(Class self, SEL, SEL sel) { return class_respondsToSelector(self, sel); }

// The walk starts at the class itself, so a class counts as a subclass of itself.
BOOL class_is_subclass(Class self, SEL, Class other) {
    for (Class c = self; c != nullptr; c = c->superclass) {
        if (c == other) return YES;
    }
    return NO;
}

// The runtime's class_conformsToProtocol looks at the one class it is given, so conformance
// inherited from a superclass has to be found by walking up.
bool chain_conforms(Class cls, Protocol* protocol) {
    for (Class c = cls; c != nullptr; c = c->superclass) {
        if (class_conformsToProtocol(c, protocol)) return true;
    }
    return false;
}

BOOL class_conforms(Class self, SEL, id protocol) {
    // A protocol arrives as a plain object, as the "@" in the method's encoding says, and is cast
    // back to the runtime's type.
    return chain_conforms(self, reinterpret_cast<Protocol*>(protocol)) ? YES : NO;
}

id class_description(Class self, SEL) { return autorelease(new_string(self->name)); }

id object_init(id self, SEL) { return self; }
// The counting methods pass straight to the runtime's helpers, so a message and a direct retain()
// or release() act on the same count.
id object_retain(id self, SEL) { return retain(self); }
void object_release(id self, SEL) { release(self); }
id object_autorelease(id self, SEL) { return autorelease(self); }
NSUInteger object_retain_count(id self, SEL) { return retain_count(self); }

// The destroy function comes from the object's own class, not from NSObject, so that the storage
// type that class was defined with is the one torn down.
void object_dealloc(id self, SEL) { self->isa->destroy(self); }

Class object_class(id self, SEL) { return self->isa; }
id object_self(id self, SEL) { return self; }

BOOL object_is_kind(id self, SEL, Class cls) { return is_kind_of(self, cls) ? YES : NO; }
// An exact match: an instance of a subclass gives NO here but YES from isKindOfClass:.
BOOL object_is_member(id self, SEL, Class cls) { return self->isa == cls ? YES : NO; }

BOOL object_responds(id self, SEL, SEL sel) { return class_respondsToSelector(self->isa, sel); }

BOOL object_conforms(id self, SEL, id protocol) {
    return chain_conforms(self->isa, reinterpret_cast<Protocol*>(protocol)) ? YES : NO;
}

// Identity is the default, and hash returns the address to agree with it. A class that compares by
// content has to replace both, as NSString and NSNumber do.
BOOL object_equal(id self, SEL, id other) { return self == other ? YES : NO; }
NSUInteger object_hash(id self, SEL) { return reinterpret_cast<NSUInteger>(self); }

// Gives the class name and the address, in the form "<NSObject: 0x1234>"; a class object's own
// description is the bare name.
id object_description(id self, SEL) {
    return autorelease(new_string(fmt::format("<{}: {}>", self->isa->name, static_cast<const void*>(self))));
}

}  // namespace

void install_object() {
    using objc::method;
    // The root is spelled out as a ClassSpec with an empty superclass. Instance and class methods
    // are separate tables, so "class", "description" and "conformsToProtocol:" appear in both with
    // different functions behind them.
    define_class(ClassSpec{
        .name = "NSObject",
        .superclass = {},
        .make = make_storage<Object>(),
        .destroy = destroy_storage<Object>(),
        .instance_methods =
            {
                method<"@@:">("init", &object_init),
                method<"@@:">("retain", &object_retain),
                method<"v@:">("release", &object_release),
                method<"@@:">("autorelease", &object_autorelease),
                method<"Q@:">("retainCount", &object_retain_count),
                method<"v@:">("dealloc", &object_dealloc),
                method<"#@:">("class", &object_class),
                method<"@@:">("self", &object_self),
                method<"c@:#">("isKindOfClass:", &object_is_kind),
                method<"c@:#">("isMemberOfClass:", &object_is_member),
                method<"c@::">("respondsToSelector:", &object_responds),
                method<"c@:@">("conformsToProtocol:", &object_conforms),
                method<"c@:@">("isEqual:", &object_equal),
                method<"Q@:">("hash", &object_hash),
                method<"@@:">("description", &object_description),
            },
        .class_methods =
            {
                method<"@@:">("alloc", &object_alloc),
                method<"@@:">("new", &object_new),
                method<"#@:">("class", &class_self),
                method<"#@:">("superclass", &class_super),
                method<"c@::">("instancesRespondToSelector:", &class_instances_respond),
                method<"c@:#">("isSubclassOfClass:", &class_is_subclass),
                method<"c@:@">("conformsToProtocol:", &class_conforms),
                method<"@@:">("description", &class_description),
            },
    });
    // Has to follow NSObject, which it names as its superclass.
    define_class(ClassSpec{.name = "Protocol", .superclass = "NSObject"});
}

// The order matters: install_object goes first because the later groups name NSObject as
// superclass. Code that looks up NSString or NSNumber and caches the class must not run before its
// installer.
void install_foundation() {
    install_object();
    install_blocks();
    install_string();
    install_number();
    install_data();
    install_collections();
    install_url();
    install_error();
    install_date();
    install_defaults();
    install_notifications();
    install_system();
}

}  // namespace standin
