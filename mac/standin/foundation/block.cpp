// Blocks are opaque objects here: the classes exist so that a block can be
// retained, copied and released like any object; global blocks never die.
#include "mac/standin/foundation/foundation.hpp"

namespace standin {
namespace {

id block_copy(id self, SEL) { return self; }

}  // namespace

void install_blocks() {
    using objc::method;
    define_class(ClassSpec{
        .name = "NSBlock",
        .superclass = "NSObject",
        .instance_methods = {method<"@@:">("copy", &block_copy)},
        .static_instances = true,
    });
    define_class(ClassSpec{.name = "__NSGlobalBlock__", .superclass = "NSBlock"});
}

}  // namespace standin

namespace objc {

void* global_block_isa() { return objc_getClass("__NSGlobalBlock__"); }

}  // namespace objc
