// Which instructions the drawing loops use: the build's baseline, or AVX2
// where the processor has it, which is then the default. Every loop gives the
// same pixels either way (the same IEEE operations per lane, in the same
// order); the choice is only speed. Tests and benchmarks switch it to compare.
#pragma once

#include <cstdint>

namespace raster {

enum class Isa : uint8_t { Baseline, Avx2 };

bool isa_available(Isa isa);
Isa current_isa();
// From now on, for every thread; an unavailable choice is ignored.
void use_isa(Isa isa);

}  // namespace raster
