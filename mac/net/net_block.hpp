// Block objects that carry state, built by hand as the compiler would build
// them: a stack block with copy and dispose helpers. A framework that keeps
// the block copies it to the heap, which copies the captured value; the copy
// dies when the framework releases it, the stack block at the end of its scope.
#pragma once

#include "mac/platform/block.hpp"
#include "mac/platform/objc.hpp"

#include <new>
#include <utility>

#if defined(__APPLE__)
extern "C" void* _NSConcreteStackBlock[32];
#endif

namespace mac_net {

// Flags and descriptor of a block whose captured state needs copy and dispose.
inline constexpr int32_t kBlockHasCopyDispose = 1 << 25;

struct CopyDisposeDescriptor {
    unsigned long reserved = 0;
    unsigned long size = 0;
    void (*copy)(void* dst, const void* src) = nullptr;
    void (*dispose)(const void* block) = nullptr;
};

inline void* stack_block_isa() {
#if defined(__APPLE__)
    return _NSConcreteStackBlock;
#else
    return objc_getClass("__NSStackBlock__");
#endif
}

template <typename Capture>
struct BlockLayout {
    objc::BlockLiteral header;
    Capture capture;
};

// A block that, when called with Args, calls Handler(capture, args...).
template <typename Capture, auto Handler, typename... Args>
class StackBlock {
    using Layout = BlockLayout<Capture>;

public:
    explicit StackBlock(Capture capture)
        : layout_{objc::BlockLiteral{stack_block_isa(), kBlockHasCopyDispose, 0, reinterpret_cast<void (*)()>(&invoke),
                                     reinterpret_cast<const objc::BlockDescriptor*>(&descriptor)},
                  std::move(capture)} {}
    StackBlock(const StackBlock&) = delete;
    StackBlock& operator=(const StackBlock&) = delete;

    id object() { return reinterpret_cast<id>(&layout_); }

private:
    static void invoke(Layout* self, Args... args) { Handler(self->capture, args...); }
    static void copy(void* dst, const void* src) {
        ::new (static_cast<void*>(&static_cast<Layout*>(dst)->capture))
            Capture(static_cast<const Layout*>(src)->capture);
    }
    static void dispose(const void* block) { const_cast<Layout*>(static_cast<const Layout*>(block))->capture.~Capture(); }
    static constexpr CopyDisposeDescriptor descriptor{0, sizeof(Layout), &copy, &dispose};

    Layout layout_;
};

}  // namespace mac_net
