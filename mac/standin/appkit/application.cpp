// NSApplication: the one shared instance. Windows, events and menus are
// added to it as the stand-in's AppKit grows.
#include "mac/standin/foundation/foundation.hpp"
#include "mac/standin/install.hpp"

#include <mutex>

namespace standin {
namespace {

// The first sender's class makes the instance, so a subclass can be the
// application's class; it is never freed.
id application_shared(Class self, SEL) {
    static std::once_flag once;
    static id shared = nullptr;
    std::call_once(once, [self] {
        static const SEL init = sel("init");
        shared = make_immortal(objc::send<id>(alloc(self), init));
    });
    return shared;
}

}  // namespace

void install_appkit() {
    using objc::method;
    define_class(ClassSpec{.name = "NSResponder", .superclass = "NSObject"});
    define_class(ClassSpec{
        .name = "NSApplication",
        .superclass = "NSResponder",
        .class_methods = {method<"@@:">("sharedApplication", &application_shared)},
    });
}

}  // namespace standin
