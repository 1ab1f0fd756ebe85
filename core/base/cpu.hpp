// What the processor offers beyond the instruction set the build targets. The
// build never assumes more than the baseline; code with a faster path for one
// of these asks here once and keeps its plain path for the rest.
#pragma once

namespace cpu {

struct Features {
    bool sse41 = false;  // with SSSE3
    bool avx2 = false;
    bool avx512 = false;  // the F, BW, DQ and VL parts together
    bool sha = false;  // SHA-256 instructions
    bool bmi2 = false;  // with BMI1: rorx, shrx, andn
};

// Read from the processor at first use, the same for the whole run.
const Features& features();

}  // namespace cpu
