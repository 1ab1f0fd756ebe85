#include "core/base/cpu.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace cpu {

const Features& features() {
    static const Features f = [] {
        Features r;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        r.sse41 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
        r.avx2 = __builtin_cpu_supports("avx2");
        r.avx512 = r.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
        // Not every compiler's __builtin_cpu_supports knows "sha": CPUID leaf 7, EBX bit 29.
        unsigned a = 0, b = 0, c = 0, d = 0;
        r.sha = r.sse41 && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 29)) != 0;
        r.bmi2 = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#endif
        return r;
    }();
    return f;
}

}  // namespace cpu
