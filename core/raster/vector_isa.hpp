// Which instructions the drawing loops use: the processor switch of
// core/base/cpu.hpp, named here for the drawing code and its tests. Every loop
// gives the same pixels at every level (the same IEEE operations per lane, in
// the same order); the choice is only speed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/cpu.hpp"

namespace raster {

using cpu::current_isa;
using cpu::Isa;
using cpu::isa_allows;
using cpu::isa_available;
using cpu::use_isa;

// Every level the processor has, lowest first: what tests compare.
inline constexpr Isa kAllIsas[] = {Isa::Plain, Isa::Baseline, Isa::Avx2, Isa::Avx512};

// Stores the colour into n pixels; the compiler's own loop for this stores
// one pixel at a time.
void fill_pixels(uint32_t* dst, size_t n, uint32_t colour);

}  // namespace raster
