// Blocks that carry state: a stack block copied to the heap becomes a counted
// heap block, whose last release disposes the captured state and frees it.
// The count lives in the block's reserved word.
#include "mac/standin/net/net.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace standin::net {
namespace {

// Two runtime classes manage blocks that capture state. Copying a stack block gives a heap block
// with count 1; copying or retaining that one only raises its count. Both classes must be
// registered before such a copy, which looks the heap class up by name.
constexpr int32_t kHasCopyDispose = 1 << 25;

// copy and dispose may be read only when the block's flags have kHasCopyDispose; without it the
// descriptor need not hold them.
struct Descriptor {
    unsigned long reserved;
    unsigned long size;
    void (*copy)(void* dst, const void* src);
    void (*dispose)(const void* block);
};

objc::BlockLiteral& literal(id block) { return *reinterpret_cast<objc::BlockLiteral*>(block); }

std::atomic_ref<int32_t> count_of(id block) { return std::atomic_ref<int32_t>(literal(block).reserved); }

id stack_block_copy(id self, SEL) {
    const objc::BlockLiteral& from = literal(self);
    const auto* descriptor = reinterpret_cast<const Descriptor*>(from.descriptor);
    void* memory = std::malloc(descriptor->size);
    if (memory == nullptr) fatal("-[__NSStackBlock__ copy]: out of memory");
    std::memcpy(memory, &from, descriptor->size);
    auto* copy = static_cast<objc::BlockLiteral*>(memory);
    copy->isa = objc_getClass("__NSMallocBlock__");
    // A plain write is enough, as no other thread has the pointer yet.
    copy->reserved = 1;
    // Runs after the memcpy, which moved only raw bits: the helper gives the copy its own hold on
    // the captures.
    if (from.flags & kHasCopyDispose) descriptor->copy(memory, &from);
    return reinterpret_cast<id>(memory);
}

id heap_block_retain(id self, SEL) {
    // Relaxed order suffices because the caller already holds a reference.
    count_of(self).fetch_add(1, std::memory_order_relaxed);
    return self;
}

void heap_block_release(id self, SEL) {
    // fetch_sub gives the count before: 2 leaves one owner, 1 means this was the last. acq_rel
    // lets the last owner see the others' writes before disposal.
    const int32_t before = count_of(self).fetch_sub(1, std::memory_order_acq_rel);
    if (before <= 0) fatal("-[__NSMallocBlock__ release]: block released too often");
    if (before > 1) return;
    const objc::BlockLiteral& block = literal(self);
    const auto* descriptor = reinterpret_cast<const Descriptor*>(block.descriptor);
    if (block.flags & kHasCopyDispose) descriptor->dispose(self);
    std::free(self);
}

}  // namespace

void install_blocks_with_state() {
    using objc::method;
    define_class(ClassSpec{
        .name = "__NSStackBlock__",
        .superclass = "NSBlock",
        .instance_methods = {method<"@@:">("copy", &stack_block_copy)},
    });
    define_class(ClassSpec{
        .name = "__NSMallocBlock__",
        .superclass = "NSBlock",
        .instance_methods =
            {
                method<"@@:">("copy", &heap_block_retain),
                method<"@@:">("retain", &heap_block_retain),
                method<"v@:">("release", &heap_block_release),
            },
    });
}

}  // namespace standin::net
