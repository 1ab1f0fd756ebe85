#include "core/raster/vector_isa.hpp"

#include <atomic>

#include "core/base/cpu.hpp"

namespace raster {
namespace {

std::atomic<Isa>& chosen() {
    static std::atomic<Isa> isa{cpu::features().avx2 ? Isa::Avx2 : Isa::Baseline};
    return isa;
}

}  // namespace

bool isa_available(Isa isa) { return isa == Isa::Baseline || cpu::features().avx2; }

Isa current_isa() { return chosen().load(std::memory_order_relaxed); }

void use_isa(Isa isa) {
    if (isa_available(isa)) chosen().store(isa, std::memory_order_relaxed);
}

}  // namespace raster
