// The memory layout of a block object. Code here never writes block literals
// in source; it builds the few blocks it needs by hand, and the frameworks
// call them through `invoke`.
#pragma once

#include "mac/platform/types.hpp"

#include <cstdint>

namespace objc {

struct BlockDescriptor {
    unsigned long reserved = 0;
    unsigned long size = 0;
};

struct BlockLiteral {
    void* isa = nullptr;
    int32_t flags = 0;
    int32_t reserved = 0;
    void (*invoke)() = nullptr;
    const BlockDescriptor* descriptor = nullptr;
};

// A block with no captured state that lives as long as the program.
inline constexpr int32_t kBlockIsGlobal = 1 << 28;

#if defined(__APPLE__)
extern "C" void* _NSConcreteGlobalBlock[32];
inline void* global_block_isa() { return _NSConcreteGlobalBlock; }
#else
// The stand-in's class of global blocks.
void* global_block_isa();
#endif

}  // namespace objc
