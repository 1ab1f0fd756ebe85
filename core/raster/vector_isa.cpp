#include "core/raster/vector_isa.hpp"

#include <atomic>

#include "core/base/cpu.hpp"

namespace raster {
namespace {

std::atomic<Isa>& chosen() {
    static std::atomic<Isa> isa{cpu::features().avx512 ? Isa::Avx512
                                : cpu::features().avx2 ? Isa::Avx2
                                                       : Isa::Baseline};
    return isa;
}

}  // namespace

bool isa_available(Isa isa) {
    switch (isa) {
        case Isa::Baseline: return true;
        case Isa::Avx2: return cpu::features().avx2;
        case Isa::Avx512: return cpu::features().avx512;
    }
    return false;
}

Isa current_isa() { return chosen().load(std::memory_order_relaxed); }

void use_isa(Isa isa) {
    if (isa_available(isa)) chosen().store(isa, std::memory_order_relaxed);
}

}  // namespace raster
