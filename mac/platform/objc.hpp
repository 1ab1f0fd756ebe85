// The platform's object runtime as the shell uses it: name lookup, run-time
// classes, reference counting and autorelease pools, and the typed message
// send `objc::send<R>` through which every message goes.
//
// On a Mac the functions below are the runtime's own and a send is a cast of
// objc_msgSend. Elsewhere they are served by the stand-in runtime (mac/standin),
// which checks every message against the method it reaches.
#pragma once

#include "mac/platform/encoding.hpp"
#include "mac/platform/types.hpp"

#include <string>
#include <string_view>
#include <type_traits>

extern "C" {
SEL sel_registerName(const char* name);
const char* sel_getName(SEL sel);

Class objc_getClass(const char* name);
Class objc_lookUpClass(const char* name);
Class object_getClass(id object);
const char* class_getName(Class cls);
const char* object_getClassName(id object);
Class class_getSuperclass(Class cls);
BOOL class_respondsToSelector(Class cls, SEL sel);

Class objc_allocateClassPair(Class superclass, const char* name, size_t extra_bytes);
void objc_registerClassPair(Class cls);
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);

Protocol* objc_getProtocol(const char* name);
BOOL class_addProtocol(Class cls, Protocol* protocol);
BOOL class_conformsToProtocol(Class cls, Protocol* protocol);

void* objc_autoreleasePoolPush(void);
void objc_autoreleasePoolPop(void* pool);
}

namespace objc {

// Result types a message may answer: anything with an encoding that can be
// value-initialised (so that a message to nil can answer zero).
template <typename R>
concept Answer = std::is_void_v<R> || (std::is_default_constructible_v<R> && requires {
    type_encoding<R>::value;
});

inline id as_id(Class cls) { return reinterpret_cast<id>(cls); }
inline id as_id(id object) { return object; }
inline id as_id(std::nullptr_t) { return nullptr; }
inline id as_id(Protocol* protocol) { return reinterpret_cast<id>(protocol); }

#if defined(__APPLE__)

extern "C" void objc_msgSend(void);
extern "C" void objc_msgSendSuper(void);
#if defined(__x86_64__)
extern "C" void objc_msgSend_stret(void);
extern "C" void objc_msgSendSuper_stret(void);
#endif

struct Super {
    id receiver;
    Class super_class;
};

namespace detail {
// On x86-64 a structure larger than two registers comes back through memory
// and needs the _stret entry points; arm64 has one entry point for all.
template <typename R>
constexpr bool returns_in_memory() {
#if defined(__x86_64__)
    if constexpr (std::is_class_v<R>) {
        return sizeof(R) > 16;
    }
#endif
    return false;
}
}  // namespace detail

template <Answer R, typename Receiver, typename... Args>
R send(Receiver receiver, SEL sel, Args... args) {
    using Fn = R (*)(id, SEL, Args...);
#if defined(__x86_64__)
    if constexpr (detail::returns_in_memory<R>()) {
        return reinterpret_cast<Fn>(objc_msgSend_stret)(as_id(receiver), sel, args...);
    }
#endif
    return reinterpret_cast<Fn>(objc_msgSend)(as_id(receiver), sel, args...);
}

template <Answer R, typename... Args>
R send_super(id receiver, Class superclass, SEL sel, Args... args) {
    Super super{receiver, superclass};
    using Fn = R (*)(Super*, SEL, Args...);
#if defined(__x86_64__)
    if constexpr (detail::returns_in_memory<R>()) {
        return reinterpret_cast<Fn>(objc_msgSendSuper_stret)(&super, sel, args...);
    }
#endif
    return reinterpret_cast<Fn>(objc_msgSendSuper)(&super, sel, args...);
}

#else  // the stand-in

namespace detail {
// A method a message reaches: its implementation, and whether that was
// written to receive its object as a Class (a class method) rather than an id.
struct FoundMethod {
    IMP imp = nullptr;
    bool class_receiver = false;
};

// Finds the method for sel in the class chain of receiver (for send_super:
// starting at start) and checks that `types`, the sender's encoding, fits the
// encoding it was registered with. An unknown selector or a mismatch stops
// the program with a message naming class and selector.
FoundMethod find_method(id receiver, SEL sel, const char* types);
FoundMethod find_super_method(id receiver, Class start, SEL sel, const char* types);

// Calls an implementation through a pointer of its own type: calling a
// function through a pointer of another type is undefined, even when the
// receiver types differ only as id and Class.
template <typename R, typename... Args>
R call(FoundMethod method, id receiver, SEL sel, Args... args) {
    if (method.class_receiver) {
        using Fn = R (*)(Class, SEL, Args...);
        return reinterpret_cast<Fn>(method.imp)(reinterpret_cast<Class>(receiver), sel, args...);
    }
    using Fn = R (*)(id, SEL, Args...);
    return reinterpret_cast<Fn>(method.imp)(receiver, sel, args...);
}
}  // namespace detail

template <Answer R, typename Receiver, typename... Args>
R send(Receiver receiver, SEL sel, Args... args) {
    const id self = as_id(receiver);
    if (self == nullptr) {
        if constexpr (std::is_void_v<R>) {
            return;
        } else {
            return R{};
        }
    }
    static constexpr auto types = signature_encoding<R, id, SEL, Args...>();
    return detail::call<R>(detail::find_method(self, sel, types.c_str()), self, sel, args...);
}

template <Answer R, typename... Args>
R send_super(id receiver, Class superclass, SEL sel, Args... args) {
    if (receiver == nullptr) {
        if constexpr (std::is_void_v<R>) {
            return;
        } else {
            return R{};
        }
    }
    static constexpr auto types = signature_encoding<R, id, SEL, Args...>();
    return detail::call<R>(detail::find_super_method(receiver, superclass, sel, types.c_str()), receiver, sel,
                           args...);
}

#endif

// An autorelease pool for the current thread, drained when it goes out of
// scope. Pools nest; each thread has its own stack of them.
class AutoreleasePool {
public:
    AutoreleasePool() : token_(objc_autoreleasePoolPush()) {}
    ~AutoreleasePool() { objc_autoreleasePoolPop(token_); }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    void* token_;
};

// One row of a method table: the selector's name, the function the runtime
// calls (receiving the object, the selector and the message's arguments) and
// its type encoding. Build rows with objc::method, which checks the encoding
// against the function's C++ signature.
struct MethodSpec {
    std::string selector;
    IMP imp = nullptr;
    std::string types;
    bool class_receiver = false;  // the implementation's first parameter is a Class
};

// A method table row whose encoding is checked at compile time against the
// implementation's signature: objc::method<"v@:@">("mouseDown:", &mouse_down).
// The first parameter receives the object (id, or Class for class methods),
// the second the selector.
template <FixedString Types, typename R, typename Self, typename... Args>
MethodSpec method(std::string_view selector, R (*fn)(Self, SEL, Args...)) {
    static_assert(std::is_same_v<Self, id> || std::is_same_v<Self, Class>,
                  "a method receives its object as id (or Class for a class method)");
    static_assert(encodings_match(Types.view(), signature_encoding<R, Self, SEL, Args...>().view()),
                  "the type encoding does not fit the implementation's signature");
    return MethodSpec{std::string(selector), reinterpret_cast<IMP>(fn), std::string(Types.view()),
                      std::is_same_v<Self, Class>};
}

}  // namespace objc
