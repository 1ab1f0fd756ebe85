// Which instructions the drawing loops use: the build's baseline, AVX2, or
// AVX-512 with AVX2 for what it leaves over; the best the processor has is
// the default. Every loop gives the
// same pixels either way (the same IEEE operations per lane, in the same
// order); the choice is only speed. Tests and benchmarks switch it to compare.
#pragma once

#include <cstddef>
#include <cstdint>

namespace raster {

// In order: each includes the ones before it.
enum class Isa : uint8_t { Baseline, Avx2, Avx512 };

bool isa_available(Isa isa);
Isa current_isa();
// Whether loops may use `isa`'s instructions now.
inline bool isa_allows(Isa isa) { return current_isa() >= isa; }
// From now on, for every thread; an unavailable choice is ignored.
void use_isa(Isa isa);

// Stores the colour into n pixels; the compiler's own loop for this stores
// one pixel at a time.
void fill_pixels(uint32_t* dst, size_t n, uint32_t colour);

}  // namespace raster
