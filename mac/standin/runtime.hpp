// The stand-in object runtime's insides, for the stand-in frameworks built on
// it. The shell never includes this: it sees only mac/platform.
//
// Objects are C++ objects whose first member is the class pointer, like the
// platform's. Each class knows how to make and destroy the C++ storage of its
// instances; classes made at run time inherit that from their superclass, so
// a shell subclass of a stand-in class gets the stand-in's storage.
#pragma once

#include "mac/platform/objc.hpp"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct objc_object {
    Class isa = nullptr;
};

namespace standin {

// Reference counts at or above this never change: classes, constants and
// singletons.
inline constexpr uint64_t kImmortal = uint64_t{1} << 62;

// Every counted object (every instance of NSObject and its subclasses).
struct Object : objc_object {
    std::atomic<uint64_t> refs{1};
};

using Make = Object* (*)();
using Destroy = void (*)(objc_object*);

struct Method {
    SEL sel = nullptr;
    IMP imp = nullptr;
    std::string types;
    std::string canonical;
    bool class_receiver = false;  // imp takes its object as a Class
    // The last sender encoding found to fit, so a sender checks once.
    std::atomic<const char*> checked{nullptr};
};

}  // namespace standin

struct objc_selector {
    std::string name;
};

struct objc_protocol : standin::Object {
    std::string name;
};

// A class object. Its isa is its metaclass, whose methods are the class
// methods; every metaclass's isa is the root metaclass, whose superclass is
// the root class, as on the platform.
struct objc_class : standin::Object {
    Class superclass = nullptr;
    std::string name;
    bool meta = false;
    bool registered = false;
    // Instances are statically allocated (blocks) and carry no count.
    bool static_instances = false;
    standin::Make make = nullptr;
    standin::Destroy destroy = nullptr;
    // Guarded by the runtime's lock: methods may be added after registration.
    std::unordered_map<SEL, std::unique_ptr<standin::Method>> methods;
    std::vector<Protocol*> protocols;
};

namespace standin {

// Prints "objc: " and the message and stops the program. For faults that
// would otherwise corrupt memory or go unnoticed.
[[noreturn]] void fatal(std::string_view message);

// Shorthand for sel_registerName.
SEL sel(std::string_view name);

// How a class's instances are stored. Storage derives from Object.
template <typename Storage>
Make make_storage() {
    return []() -> Object* { return new Storage(); };
}
template <typename Storage>
Destroy destroy_storage() {
    return [](objc_object* object) { delete static_cast<Storage*>(object); };
}

// The instance storage of self, which the caller knows by the class the
// method was registered on.
template <typename Storage>
Storage& storage(id self) {
    return *static_cast<Storage*>(self);
}

struct ClassSpec {
    std::string_view name;
    std::string_view superclass;  // empty for a root class
    Make make = nullptr;          // null: inherited from the superclass
    Destroy destroy = nullptr;
    std::initializer_list<objc::MethodSpec> instance_methods = {};
    std::initializer_list<objc::MethodSpec> class_methods = {};
    bool static_instances = false;
};

// Defines and registers a stand-in class. Only for the stand-in's installers,
// which run before any other lookup is answered.
Class define_class(const ClassSpec& spec);

template <typename Storage>
Class define_class(std::string_view name, std::string_view superclass,
                   std::initializer_list<objc::MethodSpec> instance_methods,
                   std::initializer_list<objc::MethodSpec> class_methods = {}) {
    return define_class(ClassSpec{name, superclass, make_storage<Storage>(), destroy_storage<Storage>(),
                                  instance_methods, class_methods});
}

// A registered class by name, without waiting for the installers (for them).
Class find_class(std::string_view name);

// A protocol the stand-in frameworks declare.
Protocol* declare_protocol(std::string_view name);

// A new instance of cls with a count of 1, not yet initialised.
id alloc(Class cls);

// Reference counting, as the NSObject methods do it.
id retain(id object);
void release(id object);
id autorelease(id object);
uint64_t retain_count(id object);
// Takes the object out of counting: it lives as long as the program.
id make_immortal(id object);

// Whether object is an instance of cls or of a subclass.
bool is_kind_of(id object, Class cls);

}  // namespace standin
