/*
 * Keeps the process-wide tables of classes, protocols and selectors, finds the method for a
 * message, counts references and runs each thread's autorelease pools. A class is allocated, given
 * methods and registered, and can be found by name only after that last step. A message is
 * resolved by walking the superclasses from the receiver's isa, then its sender's type encoding is
 * compared with the method's. The release that brings a count to zero sends dealloc as an ordinary
 * message. The C functions at the end work on the same tables.
 */
#include "mac/standin/runtime.hpp"

#include "mac/standin/install.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace standin {
namespace {

struct Registry {
    // Classes, their method tables and protocols. Lookups take it shared;
    // definitions and added methods take it exclusively.
    std::shared_mutex lock;
    std::unordered_map<std::string, Class> classes;
    std::unordered_set<std::string> pending;  // allocated, not yet registered
    std::unordered_map<std::string, Protocol*> protocols;

    std::shared_mutex selector_lock;
    // Held by pointer, so a selector's address survives growth of the map; method tables compare
    // selectors by that address alone.
    std::unordered_map<std::string, std::unique_ptr<objc_selector>> selectors;
};

// Never destroyed: objects may be released by thread-exit and program-exit
// clean-up after static destructors would have run.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// True on the thread inside install_all, so a lookup made by an installer returns at once instead
// of entering call_once again, which would deadlock. Other threads still wait in call_once.
thread_local bool installing = false;

// The stand-in's own classes exist before any lookup is answered.
void ensure_installed() {
    static std::once_flag once;
    if (installing) return;
    std::call_once(once, [] {
        installing = true;
        install_all();
        installing = false;
    });
}

std::string describe(id receiver, SEL sel) {
    const Class cls = receiver->isa;
    const char kind = cls->meta ? '+' : '-';
    return std::string(1, kind) + "[" + cls->name + " " + sel->name + "]";
}

// Makes a class and its metaclass as a pair and holds the name as pending. Null when the name is
// registered or pending already, so two threads cannot both claim it.
Class allocate(Class superclass, std::string_view name) {
    Registry& r = registry();
    std::unique_lock guard(r.lock);
    const std::string key(name);
    if (r.classes.contains(key) || r.pending.contains(key)) return nullptr;
    auto* cls = new objc_class;
    auto* meta = new objc_class;
    cls->refs = kImmortal;
    meta->refs = kImmortal;
    cls->name = key;
    meta->name = key;
    meta->meta = true;
    cls->isa = meta;
    if (superclass != nullptr) {
        cls->superclass = superclass;
        meta->superclass = superclass->isa;
        // The superclass's metaclass already points at the root metaclass, and the root metaclass
        // points at itself, so two steps reach it from a class at any depth.
        meta->isa = superclass->isa->isa;
        cls->make = superclass->make;
        cls->destroy = superclass->destroy;
        cls->static_instances = superclass->static_instances;
    } else {
        // With the root class above the root metaclass, a class message that no metaclass answers
        // ends its search among the root's instance methods.
        meta->superclass = cls;
        meta->isa = meta;
    }
    r.pending.insert(key);
    return cls;
}

void register_class(Class cls) {
    if (cls == nullptr) return;
    Registry& r = registry();
    std::unique_lock guard(r.lock);
    if (cls->registered || !r.pending.contains(cls->name)) return;
    r.pending.erase(cls->name);
    r.classes.emplace(cls->name, cls);
    cls->registered = true;
    cls->isa->registered = true;
}

// Adds to this class's own table: a method the superclass has is overridden, while one this class
// already has stays and the answer is NO. The canonical encoding is worked out once here, before
// the lock is taken.
BOOL add_method(Class cls, SEL sel, IMP imp, const char* types, bool class_receiver = false) {
    if (cls == nullptr || sel == nullptr || imp == nullptr || types == nullptr) return NO;
    auto method = std::make_unique<Method>();
    method->sel = sel;
    method->imp = imp;
    method->class_receiver = class_receiver;
    method->types = types;
    method->canonical = objc::canonical_encoding(types);
    std::unique_lock guard(registry().lock);
    return cls->methods.try_emplace(sel, std::move(method)).second ? YES : NO;
}

Class lookup_class(std::string_view name) {
    Registry& r = registry();
    std::shared_lock guard(r.lock);
    const auto it = r.classes.find(std::string(name));
    return it == r.classes.end() ? nullptr : it->second;
}

// The nearest class wins, so a subclass's method hides its superclass's. The result stays valid
// after the lock is let go, because tables hold methods by pointer and growth does not move them.
Method* find_in_chain(Class start, SEL sel) {
    std::shared_lock guard(registry().lock);
    for (Class c = start; c != nullptr; c = c->superclass) {
        const auto it = c->methods.find(sel);
        if (it != c->methods.end()) return it->second.get();
    }
    return nullptr;
}

objc::detail::FoundMethod checked(id receiver, SEL sel, Method* method, const char* types) {
    if (method == nullptr) fatal(describe(receiver, sel) + ": unrecognized selector");
    // Compares addresses, not text: a sender whose string fitted last time skips the canonical
    // comparison. Senders with different strings for one method replace each other here and are
    // compared again.
    if (method->checked.load(std::memory_order_acquire) != types) {
        if (objc::canonical_encoding(types) != method->canonical) {
            fatal(describe(receiver, sel) + ": sent with types \"" + types + "\" but the method takes \"" +
                  method->types + "\"");
        }
        method->checked.store(types, std::memory_order_release);
    }
    return {method->imp, method->class_receiver};
}

// Each thread's stack of autorelease pools: the objects in order, and where
// each open pool begins. Objects autoreleased with no pool open wait for the
// thread's end.
struct PoolStack {
    std::vector<id> objects;
    std::vector<std::size_t> marks;

    void drain_to(std::size_t mark) {
        // Releasing may autorelease more objects into this same pool.
        while (objects.size() > mark) {
            // Taken off the list before its release, because dealloc may push onto this vector and
            // move its storage.
            const id object = objects.back();
            objects.pop_back();
            release(object);
        }
    }

    // Pools still open when the thread ends are closed from the innermost outwards, then what was
    // autoreleased outside any pool is released.
    ~PoolStack() {
        while (!marks.empty()) {
            drain_to(marks.back());
            marks.pop_back();
        }
        drain_to(0);
    }
};

thread_local PoolStack pools;

}  // namespace

void fatal(std::string_view message) {
    std::fprintf(stderr, "objc: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

SEL sel(std::string_view name) {
    Registry& r = registry();
    const std::string key(name);
    {
        std::shared_lock guard(r.selector_lock);
        const auto it = r.selectors.find(key);
        if (it != r.selectors.end()) return it->second.get();
    }
    std::unique_lock guard(r.selector_lock);
    // Another thread may have added the name between the two locks, so the slot is looked at
    // again; replacing a filled one would leave that thread with a dangling selector.
    auto& slot = r.selectors[key];
    if (!slot) slot = std::make_unique<objc_selector>(objc_selector{key});
    return slot.get();
}

Class define_class(const ClassSpec& spec) {
    Class superclass = nullptr;
    if (!spec.superclass.empty()) {
        superclass = lookup_class(spec.superclass);
        if (superclass == nullptr) fatal("stand-in class " + std::string(spec.name) + " has no superclass");
    }
    const Class cls = allocate(superclass, spec.name);
    if (cls == nullptr) fatal("stand-in class " + std::string(spec.name) + " defined twice");
    // Both are taken from the spec together, so storage is destroyed as the type it was made as.
    if (spec.make != nullptr) {
        cls->make = spec.make;
        cls->destroy = spec.destroy;
    }
    cls->static_instances = cls->static_instances || spec.static_instances;
    for (const objc::MethodSpec& m : spec.instance_methods) {
        add_method(cls, sel(m.selector), m.imp, m.types.c_str(), m.class_receiver);
    }
    for (const objc::MethodSpec& m : spec.class_methods) {
        add_method(cls->isa, sel(m.selector), m.imp, m.types.c_str(), m.class_receiver);
    }
    register_class(cls);
    return cls;
}

Class find_class(std::string_view name) { return lookup_class(name); }

Protocol* declare_protocol(std::string_view name) {
    Registry& r = registry();
    std::unique_lock guard(r.lock);
    auto& slot = r.protocols[std::string(name)];
    if (slot == nullptr) {
        slot = new objc_protocol;
        slot->refs = kImmortal;
        slot->name = std::string(name);
        const auto it = r.classes.find("Protocol");
        slot->isa = it == r.classes.end() ? nullptr : it->second;
    }
    return slot;
}

id alloc(Class cls) {
    if (cls->make == nullptr) fatal("+[" + cls->name + " alloc]: the class has no instance storage");
    Object* object = cls->make();
    object->isa = cls;
    return object;
}

namespace {
// The class flag is tested first, because statically allocated instances have no refs to read.
bool uncounted(id object) {
    return object->isa->static_instances ||
           static_cast<Object*>(object)->refs.load(std::memory_order_relaxed) >= kImmortal;
}
}  // namespace

id retain(id object) {
    if (object == nullptr || uncounted(object)) return object;
    static_cast<Object*>(object)->refs.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void release(id object) {
    if (object == nullptr || uncounted(object)) return;
    // fetch_sub gives the count from before: 2 leaves one owner, 1 means this was the last and
    // dealloc is sent, 0 means there was no reference to give up. The acquire half lets the last
    // owner see what the others wrote before they let go.
    const uint64_t before = static_cast<Object*>(object)->refs.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 0) fatal(describe(object, sel("release")) + ": object released too often");
    if (before == 1) {
        static const SEL dealloc = sel("dealloc");
        objc::send<void>(object, dealloc);
    }
}

// Takes over the caller's reference without adding one; the pool gives it up when it drains.
id autorelease(id object) {
    if (object == nullptr || uncounted(object)) return object;
    pools.objects.push_back(object);
    return object;
}

uint64_t retain_count(id object) {
    if (object == nullptr) return 0;
    if (object->isa->static_instances) return UINT64_MAX;
    const uint64_t refs = static_cast<Object*>(object)->refs.load(std::memory_order_relaxed);
    return refs >= kImmortal ? UINT64_MAX : refs;
}

id make_immortal(id object) {
    if (object != nullptr && !object->isa->static_instances) {
        static_cast<Object*>(object)->refs.store(kImmortal, std::memory_order_relaxed);
    }
    return object;
}

bool is_kind_of(id object, Class cls) {
    if (object == nullptr) return false;
    for (Class c = object->isa; c != nullptr; c = c->superclass) {
        if (c == cls) return true;
    }
    return false;
}

}  // namespace standin

namespace objc::detail {

FoundMethod find_method(id receiver, SEL sel, const char* types) {
    return standin::checked(receiver, sel, standin::find_in_chain(receiver->isa, sel), types);
}

// The search begins at start, not at the receiver's class; the receiver serves only the error
// text.
FoundMethod find_super_method(id receiver, Class start, SEL sel, const char* types) {
    return standin::checked(receiver, sel, standin::find_in_chain(start, sel), types);
}

}  // namespace objc::detail

extern "C" {

SEL sel_registerName(const char* name) { return standin::sel(name == nullptr ? "" : name); }

const char* sel_getName(SEL sel) { return sel == nullptr ? "<null selector>" : sel->name.c_str(); }

Class objc_getClass(const char* name) {
    if (name == nullptr) return nullptr;
    standin::ensure_installed();
    return standin::lookup_class(name);
}

Class objc_lookUpClass(const char* name) { return objc_getClass(name); }

Class object_getClass(id object) { return object == nullptr ? nullptr : object->isa; }

const char* class_getName(Class cls) { return cls == nullptr ? "nil" : cls->name.c_str(); }

const char* object_getClassName(id object) { return class_getName(object_getClass(object)); }

Class class_getSuperclass(Class cls) { return cls == nullptr ? nullptr : cls->superclass; }

BOOL class_respondsToSelector(Class cls, SEL sel) {
    return cls != nullptr && sel != nullptr && standin::find_in_chain(cls, sel) != nullptr ? YES : NO;
}

// Class objects are of fixed size, so a request for extra bytes is refused. The new class cannot
// be found by name until objc_registerClassPair.
Class objc_allocateClassPair(Class superclass, const char* name, size_t extra_bytes) {
    if (name == nullptr || extra_bytes != 0) return nullptr;
    standin::ensure_installed();
    return standin::allocate(superclass, name);
}

void objc_registerClassPair(Class cls) { standin::register_class(cls); }

BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types) {
    return standin::add_method(cls, name, imp, types);
}

Protocol* objc_getProtocol(const char* name) {
    if (name == nullptr) return nullptr;
    standin::ensure_installed();
    auto& r = standin::registry();
    std::shared_lock guard(r.lock);
    const auto it = r.protocols.find(name);
    return it == r.protocols.end() ? nullptr : it->second;
}

BOOL class_addProtocol(Class cls, Protocol* protocol) {
    if (cls == nullptr || protocol == nullptr) return NO;
    std::unique_lock guard(standin::registry().lock);
    for (const Protocol* p : cls->protocols) {
        if (p == protocol) return NO;
    }
    cls->protocols.push_back(protocol);
    return YES;
}

// Looks at the class's own list only; a protocol added to its superclass does not count.
BOOL class_conformsToProtocol(Class cls, Protocol* protocol) {
    if (cls == nullptr || protocol == nullptr) return NO;
    std::shared_lock guard(standin::registry().lock);
    for (const Protocol* p : cls->protocols) {
        if (p == protocol) return YES;
    }
    return NO;
}

void* objc_autoreleasePoolPush(void) {
    standin::pools.marks.push_back(standin::pools.objects.size());
    // The token is the depth with this pool counted, so the first pool gives 1 and null never
    // stands for a pool.
    return reinterpret_cast<void*>(standin::pools.marks.size());
}

void objc_autoreleasePoolPop(void* pool) {
    auto& stack = standin::pools;
    // With three pools open, popping token 2 drains the third and the second and leaves one.
    // Popping 2 again then finds a depth of 1 and stops the program.
    const auto depth = reinterpret_cast<std::size_t>(pool);
    if (depth == 0 || depth > stack.marks.size()) {
        standin::fatal("autorelease pool popped twice or on another thread");
    }
    // Popping a pool also pops the pools opened inside it.
    while (stack.marks.size() >= depth) {
        stack.drain_to(stack.marks.back());
        stack.marks.pop_back();
    }
}

}  // extern "C"
