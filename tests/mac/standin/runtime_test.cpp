#include "mac/bridge/bridge.hpp"
#include "mac/standin/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using objc::method;
using objc::selector;
using objc::send;

// Counts deallocations of Tracked objects (any thread).
std::atomic<int> g_tracked_deaths{0};

// Counting comes first because self must not be touched once NSObject's dealloc has run. The
// superclass is named outright, so the call goes past this override instead of back into it.
void tracked_dealloc_super(id self, SEL sel) {
    g_tracked_deaths.fetch_add(1);
    objc::send_super<void>(self, objc_getClass("NSObject"), sel);
}

// The function-local static makes the definition happen once even when several threads arrive
// together, as they do in ThreadsDefineAndMessageAtOnce.
Class tracked_class() {
    static const Class cls = [] {
        const objc::MethodSpec methods[] = {method<"v@:">("dealloc", &tracked_dealloc_super)};
        return objc::define_class("Tracked", "NSObject", methods);
    }();
    return cls;
}

// The caller owns the one reference this returns and has to release or autorelease it, or the
// expected death never reaches the counter.
id new_tracked() { return send<id>(send<id>(tracked_class(), selector("alloc")), selector("init")); }

NSUInteger retain_count(id object) { return send<NSUInteger>(object, selector("retainCount")); }

// A class whose methods take and answer every kind of value the shell uses.
NSInteger probe_add(id, SEL, NSInteger a, NSInteger b) { return a + b; }
// The origin moves in by the margin and each side shrinks by twice that: {10, 20, 100, 50} inset
// by 5 gives {15, 25, 90, 40}.
CGRect probe_inset(id, SEL, CGRect r, CGFloat by) {
    return CGRect{{r.origin.x + by, r.origin.y + by}, {r.size.width - 2 * by, r.size.height - 2 * by}};
}
NSRange probe_range(id, SEL, NSUInteger at) { return NSRange{at, at * 2}; }
// Every argument has a different type, so one that was widened or passed in the wrong place would
// change the sum.
double probe_mix(id, SEL, float f, int i, BOOL b, uint8_t u, double d) { return f + i + b + u + d; }
CGPoint probe_point(id, SEL) { return CGPoint{1.5, -2.5}; }
const char* probe_name(id, SEL) { return "probe"; }

// Each type string gives the result first, then @ for self and : for the selector, then the
// arguments. It has to agree with the C++ function beside it and with the types at the call, since
// the runtime compares the two encodings when a message is sent.
Class probe_class() {
    static const Class cls = [] {
        const objc::MethodSpec methods[] = {
            method<"q@:qq">("add:to:", &probe_add),
            method<"{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}d">("inset:by:", &probe_inset),
            method<"{_NSRange=QQ}@:Q">("rangeAt:", &probe_range),
            method<"d@:ficCd">("mix:i:b:u:d:", &probe_mix),
            method<"{CGPoint=dd}@:">("point", &probe_point),
            method<"r*@:">("name", &probe_name),
        };
        return objc::define_class("Probe", "NSObject", methods);
    }();
    return cls;
}

TEST(Runtime, SelectorsAreInternedByName) {
    // The second name is put together at run time, so its characters lie at another address and
    // equality can only come from comparing the text.
    EXPECT_EQ(selector("mouseDown:"), selector(std::string("mouse") + "Down:"));
    EXPECT_NE(selector("mouseDown:"), selector("mouseUp:"));
    EXPECT_STREQ(sel_getName(selector("mouseDown:")), "mouseDown:");
}

TEST(Runtime, MessagesCarryEveryKindOfValue) {
    objc::AutoreleasePool pool;
    const id probe = send<id>(probe_class(), selector("new"));
    // The braces matter: a bare 40 is an int, which encodes as i and not as the q the method
    // takes.
    EXPECT_EQ(send<NSInteger>(probe, selector("add:to:"), NSInteger{40}, NSInteger{-2}), 38);
    const CGRect r = send<CGRect>(probe, selector("inset:by:"), CGRect{{10, 20}, {100, 50}}, 5.0);
    EXPECT_EQ(r.origin.x, 15);
    EXPECT_EQ(r.origin.y, 25);
    EXPECT_EQ(r.size.width, 90);
    EXPECT_EQ(r.size.height, 40);
    const NSRange range = send<NSRange>(probe, selector("rangeAt:"), NSUInteger{7});
    EXPECT_EQ(range.location, 7u);
    EXPECT_EQ(range.length, 14u);
    // 0.5 + 2 + 1 + 3 + 0.25 = 6.75, with YES counting as 1. All of these are exact in binary, so
    // plain equality holds.
    EXPECT_EQ(send<double>(probe, selector("mix:i:b:u:d:"), 0.5f, 2, YES, uint8_t{3}, 0.25), 6.75);
    EXPECT_EQ(send<CGPoint>(probe, selector("point")).y, -2.5);
    EXPECT_STREQ(send<const char*>(probe, selector("name")), "probe");
    send<void>(probe, selector("release"));
}

// No method is looked up for a nil receiver, so a selector that no class here implements and
// arguments of any type are accepted. Each result type is tried because structures, floating-point
// values and integers come back by different routes.
TEST(Runtime, MessageToNilAnswersZero) {
    const SEL any = selector("anything:");
    EXPECT_EQ(send<id>(nil, any), nil);
    EXPECT_EQ(send<id>(nullptr, any), nil);
    EXPECT_EQ(send<BOOL>(nil, any), NO);
    EXPECT_EQ(send<NSInteger>(nil, any, 5), 0);
    EXPECT_EQ(send<NSUInteger>(nil, any), 0u);
    EXPECT_EQ(send<double>(nil, any), 0.0);
    EXPECT_EQ(send<float>(nil, any), 0.0f);
    EXPECT_EQ(send<const char*>(nil, any), nullptr);
    EXPECT_EQ(send<Class>(nil, any), Nil);
    const CGRect r = send<CGRect>(nil, any);
    EXPECT_EQ(r.origin.x + r.origin.y + r.size.width + r.size.height, 0.0);
    const CGPoint p = send<CGPoint>(nil, any);
    EXPECT_EQ(p.x + p.y, 0.0);
    const CGSize s = send<CGSize>(nil, any);
    EXPECT_EQ(s.width + s.height, 0.0);
    const NSRange n = send<NSRange>(nil, any);
    EXPECT_EQ(n.location + n.length, 0u);
    send<void>(nil, any, CGRect{});
    // A super call with a nil self follows the same rule, even though the class to search is a
    // real one.
    EXPECT_EQ(objc::send_super<NSInteger>(nil, objc_getClass("NSObject"), any), 0);
}

TEST(RuntimeDeathTest, UnknownSelectorStopsTheProgram) {
    // In this style the child process starts the test binary afresh and runs only up to the death
    // statement, so it doesn't inherit threads or locks from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const id probe = send<id>(probe_class(), selector("new"));
            send<void>(probe, selector("noSuchMessage:"), 1);
        },
        "objc: -\\[Probe noSuchMessage:\\]: unrecognized selector");
    // A message to the class itself is reported with + where one to an instance has -.
    EXPECT_DEATH(send<id>(probe_class(), selector("noSuchClassMessage")),
                 "objc: \\+\\[Probe noSuchClassMessage\\]: unrecognized selector");
}

TEST(RuntimeDeathTest, WrongTypesStopTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An int where the method takes a 64-bit integer.
    EXPECT_DEATH(
        {
            const id probe = send<id>(probe_class(), selector("new"));
            send<NSInteger>(probe, selector("add:to:"), 1, 2);
        },
        "objc: -\\[Probe add:to:\\]: sent with types \"q@:ii\" but the method takes \"q@:qq\"");
    // A missing argument, a wrong result type, a structure of the wrong kind.
    EXPECT_DEATH(send<NSInteger>(send<id>(probe_class(), selector("new")), selector("add:to:"), NSInteger{1}),
                 "sent with types");
    EXPECT_DEATH(send<BOOL>(send<id>(probe_class(), selector("new")), selector("point")), "sent with types");
    // CGSize and CGPoint are both two doubles, so the bytes would fit. The mismatch is caught
    // because the structure's name is part of the encoding.
    EXPECT_DEATH(send<CGSize>(send<id>(probe_class(), selector("new")), selector("point")), "sent with types");
}

// Base answers 1; Derived answers 10 more than its superclass's method.
NSInteger base_value(id, SEL) { return 1; }
// The search starts at ValueBase, the parent of the class that owns this method. Starting from the
// parent of self's own class would find this same method again for an object of a further subclass
// and never end.
NSInteger derived_value(id self, SEL sel) {
    return 10 + objc::send_super<NSInteger>(self, objc::class_named("ValueBase"), sel);
}

TEST(Runtime, SubclassesOverrideAndReachTheirSuperclass) {
    objc::AutoreleasePool pool;
    const objc::MethodSpec base[] = {method<"q@:">("value", &base_value)};
    const objc::MethodSpec derived[] = {method<"q@:">("value", &derived_value)};
    // The base has to be registered before ValueDerived can name it as its parent. The answer is
    // then 10 + 1 = 11.
    objc::define_class("ValueBase", "NSObject", base);
    const Class cls = objc::define_class("ValueDerived", "ValueBase", derived);
    const id object = send<id>(send<id>(cls, selector("new")), selector("autorelease"));
    EXPECT_EQ(send<NSInteger>(object, selector("value")), 11);
    EXPECT_EQ(send<BOOL>(object, selector("isKindOfClass:"), objc::class_named("ValueBase")), YES);
    EXPECT_EQ(send<BOOL>(object, selector("isMemberOfClass:"), objc::class_named("ValueBase")), NO);
    EXPECT_EQ(send<Class>(object, selector("class")), cls);
    EXPECT_EQ(class_getSuperclass(cls), objc::class_named("ValueBase"));
    EXPECT_STREQ(object_getClassName(object), "ValueDerived");
    // Class methods are inherited along the metaclasses.
    EXPECT_EQ(send<Class>(cls, selector("class")), cls);
    // Asked of a class, respondsToSelector: looks at class methods, so alloc is found and the
    // instance method value is not. The question about instances needs
    // instancesRespondToSelector:.
    EXPECT_EQ(send<BOOL>(cls, selector("respondsToSelector:"), selector("alloc")), YES);
    EXPECT_EQ(send<BOOL>(cls, selector("respondsToSelector:"), selector("value")), NO);
    EXPECT_EQ(send<BOOL>(cls, selector("instancesRespondToSelector:"), selector("value")), YES);
    EXPECT_EQ(send<BOOL>(cls, selector("isSubclassOfClass:"), objc_getClass("NSObject")), YES);
}

TEST(Runtime, MethodsCanBeAddedAfterRegistration) {
    objc::AutoreleasePool pool;
    const Class cls = objc::define_class("LateMethods", "NSObject", {});
    // The object exists before the method does, so the later call shows that an addition reaches
    // instances already made, and that the earlier NO was not remembered.
    const id object = send<id>(send<id>(cls, selector("new")), selector("autorelease"));
    EXPECT_EQ(send<BOOL>(object, selector("respondsToSelector:"), selector("value")), NO);
    const objc::MethodSpec m = method<"q@:">("value", &base_value);
    EXPECT_EQ(class_addMethod(cls, selector(m.selector), m.imp, m.types.c_str()), YES);
    // A second add under the same selector is refused and leaves the first implementation in
    // place.
    EXPECT_EQ(class_addMethod(cls, selector(m.selector), m.imp, m.types.c_str()), NO);
    EXPECT_EQ(send<NSInteger>(object, selector("value")), 1);
}

TEST(Runtime, ClassPairsFollowThePlatformRules) {
    // A name already taken by a registered class yields Nil instead of a second class.
    EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "NSString", 0), Nil);
    const Class pending = objc_allocateClassPair(objc_getClass("NSObject"), "PendingPair", 0);
    ASSERT_NE(pending, Nil);
    EXPECT_EQ(objc_getClass("PendingPair"), Nil);  // not registered yet
    // Allocation alone reserves the name: lookup can't find the class yet, but nobody else can
    // claim it.
    EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "PendingPair", 0), Nil);
    objc_registerClassPair(pending);
    EXPECT_EQ(objc_getClass("PendingPair"), pending);
    EXPECT_EQ(objc_getClass("NoSuchClassAnywhere"), Nil);
}

TEST(Runtime, ProtocolsAreAddedOncePerClass) {
    Protocol* protocol = standin::declare_protocol("TestOutput");
    EXPECT_EQ(objc_getProtocol("TestOutput"), protocol);
    EXPECT_EQ(objc_getProtocol("NoSuchProtocol"), nullptr);
    const Class base = objc::define_class("ProtocolBase", "NSObject", {});
    const Class derived = objc::define_class("ProtocolDerived", "ProtocolBase", {});
    EXPECT_EQ(class_addProtocol(base, protocol), YES);
    EXPECT_EQ(class_addProtocol(base, protocol), NO);
    EXPECT_EQ(class_conformsToProtocol(base, protocol), YES);
    // The two questions differ in reach: the C function stops at the class it is given, while the
    // message also climbs to ProtocolBase and finds the protocol there.
    EXPECT_EQ(class_conformsToProtocol(derived, protocol), NO);  // the class's own list only
    EXPECT_EQ(send<BOOL>(derived, selector("conformsToProtocol:"), objc::as_id(protocol)), YES);
}

TEST(RetainCount, CountsAndDeallocates) {
    const int before = g_tracked_deaths.load();
    const id object = new_tracked();
    EXPECT_EQ(retain_count(object), 1u);
    EXPECT_EQ(send<id>(object, selector("retain")), object);
    EXPECT_EQ(retain_count(object), 2u);
    send<void>(object, selector("release"));
    EXPECT_EQ(retain_count(object), 1u);
    EXPECT_EQ(g_tracked_deaths.load(), before);
    // The count goes from 1 to 2 with the retain and back to 1, so this release is the last one,
    // and dealloc runs before it returns.
    send<void>(object, selector("release"));
    EXPECT_EQ(g_tracked_deaths.load(), before + 1);
}

TEST(RetainCount, ClassesAndSingletonsAreNeverFreed) {
    const id cls = objc::as_id(objc_getClass("NSObject"));
    // These releases are matched by no retain. On an ordinary object they would free it, yet the
    // class must still answer messages afterwards.
    send<void>(cls, selector("release"));
    send<void>(cls, selector("release"));
    EXPECT_EQ(send<id>(cls, selector("retain")), cls);
    EXPECT_EQ(send<Class>(objc_getClass("NSObject"), selector("class")), objc_getClass("NSObject"));
}

TEST(AutoreleasePool, DrainReleasesUnlessRetained) {
    const int before = g_tracked_deaths.load();
    id kept = nil;
    {
        objc::AutoreleasePool pool;
        const id dropped = send<id>(new_tracked(), selector("autorelease"));
        kept = send<id>(new_tracked(), selector("autorelease"));
        // This makes two references, one of which the pool gives up when it drains. kept survives
        // with a count of 1, while dropped, with only its pooled reference, dies.
        send<id>(kept, selector("retain"));
        EXPECT_EQ(retain_count(dropped), 1u);
        // autorelease only postpones the release, so nothing has died while the pool is open.
        EXPECT_EQ(g_tracked_deaths.load(), before);
    }
    EXPECT_EQ(g_tracked_deaths.load(), before + 1);
    EXPECT_EQ(retain_count(kept), 1u);
    send<void>(kept, selector("release"));
    EXPECT_EQ(g_tracked_deaths.load(), before + 2);
}

TEST(AutoreleasePool, PoolsNest) {
    const int before = g_tracked_deaths.load();
    {
        objc::AutoreleasePool outer;
        send<id>(new_tracked(), selector("autorelease"));
        {
            objc::AutoreleasePool inner;
            send<id>(new_tracked(), selector("autorelease"));
            send<id>(new_tracked(), selector("autorelease"));
        }
        // Only the inner pool's two objects are gone here; the outer one's follows when its own
        // scope ends, making three.
        EXPECT_EQ(g_tracked_deaths.load(), before + 2);
    }
    EXPECT_EQ(g_tracked_deaths.load(), before + 3);

    // Popping an outer pool pops the pools opened inside it.
    void* outer = objc_autoreleasePoolPush();
    send<id>(new_tracked(), selector("autorelease"));
    // This pool's token is dropped on purpose. Popping the outer token alone has to release the
    // objects of both, which takes the total from 3 to 5.
    objc_autoreleasePoolPush();
    send<id>(new_tracked(), selector("autorelease"));
    objc_autoreleasePoolPop(outer);
    EXPECT_EQ(g_tracked_deaths.load(), before + 5);
}

TEST(AutoreleasePool, ContainersKeepTheirElements) {
    const int before = g_tracked_deaths.load();
    id array = nil;
    {
        objc::AutoreleasePool pool;
        const id items[] = {send<id>(new_tracked(), selector("autorelease")),
                            send<id>(new_tracked(), selector("autorelease"))};
        // The array needs its own retain to outlive the pool. After the drain each item is held by
        // the array alone, so releasing the array frees both.
        array = send<id>(objc::nsarray_from(items), selector("retain"));
    }
    EXPECT_EQ(g_tracked_deaths.load(), before);
    send<void>(array, selector("release"));
    EXPECT_EQ(g_tracked_deaths.load(), before + 2);
}

TEST(AutoreleasePool, EachThreadHasItsOwn) {
    const int before = g_tracked_deaths.load();
    objc::AutoreleasePool pool;
    // This object belongs to the main thread's pool, which stays open past the last check. It must
    // not be among the deaths counted, whatever the other thread drains.
    send<id>(new_tracked(), selector("autorelease"));
    std::thread other([] {
        {
            objc::AutoreleasePool inner;
            send<id>(new_tracked(), selector("autorelease"));
        }
        // With no pool open, the object waits for the thread's end.
        send<id>(new_tracked(), selector("autorelease"));
    });
    // The join has to come before the count, because the second object of that thread is released
    // only as the thread ends.
    other.join();
    EXPECT_EQ(g_tracked_deaths.load(), before + 2);
}

TEST(AutoreleasePoolDeathTest, PoppingTwiceStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first pop is valid and uses up the token; the message must come from the second one.
    EXPECT_DEATH(
        {
            void* token = objc_autoreleasePoolPush();
            objc_autoreleasePoolPop(token);
            objc_autoreleasePoolPop(token);
        },
        "autorelease pool popped twice");
}

NSInteger shared_twice(id, SEL, NSInteger v) { return v * 2; }

TEST(Runtime, ThreadsDefineAndMessageAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    // Each thread writes only its own slot and the slots are read after the joins, so the vector
    // needs no lock.
    std::vector<Class> shared(kThreads, Nil);
    std::atomic<int> failures{0};
    const int before = g_tracked_deaths.load();
    const id common = new_tracked();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            const objc::MethodSpec methods[] = {method<"q@:q">("twice:", &shared_twice)};
            // All eight threads race to define this one name, and each must get the same class
            // back, whichever came first.
            shared[t] = objc::define_class("SharedByThreads", "NSObject", methods);
            // The subclass has no methods of its own, so twice: is found through a parent that
            // other threads may be defining at that moment.
            const Class own = objc::define_class("OwnClass" + std::to_string(t), "SharedByThreads", {});
            for (int i = 0; i < kRounds; ++i) {
                objc::AutoreleasePool pool;
                const id object = send<id>(send<id>(own, selector("new")), selector("autorelease"));
                if (send<NSInteger>(object, selector("twice:"), NSInteger{i}) != 2 * i) failures.fetch_add(1);
                const std::string text = "thread " + std::to_string(t) + " round " + std::to_string(i);
                if (objc::string_from_nsstring(objc::nsstring_from_str(text)) != text) failures.fetch_add(1);
                send<id>(common, selector("retain"));
                send<id>(new_tracked(), selector("autorelease"));
                // Fifty names shared by all threads make them intern the same selectors at the
                // same time.
                selector("sel" + std::to_string(i % 50));
                send<void>(common, selector("release"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (const Class cls : shared) EXPECT_EQ(cls, shared[0]);
    EXPECT_EQ(retain_count(common), 1u);
    // One Tracked object dies per round, 8 * 300 = 2400 in all. common is still alive, and the
    // OwnClass objects don't count because they don't derive from Tracked.
    EXPECT_EQ(g_tracked_deaths.load(), before + kThreads * kRounds);
    send<void>(common, selector("release"));
}

}  // namespace
