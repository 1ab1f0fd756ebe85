/*
 * Probes the processor once, keeps the level in force in one atomic byte, and combines the two
 * into the feature set that fast paths consult. The first question about the level fills the byte
 * from the environment, while use_isa() can replace it at any time; both cap it at best_isa().
 * Lowering the level therefore hides instructions the processor has, and raising it cannot invent
 * any.
 */
#include "core/base/cpu.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#if VORLANTA_X86
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace cpu {
namespace {

Features probe() {
    Features r;
#if VORLANTA_X86
    // Also reached from static initialisers, which may run before the
    // compiler's own probe.
    __builtin_cpu_init();
    r.sse41 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    r.avx2 = __builtin_cpu_supports("avx2");
    // Tied to avx2 so that the levels nest: best_isa() looks at avx512 first and takes the lower
    // levels as given.
    r.avx512 = r.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    // Not every compiler's __builtin_cpu_supports knows "sha": CPUID leaf 7, EBX bit 29.
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid_count returns 0 when the processor lacks leaf 7, and b then says nothing.
    r.sha = r.sse41 && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 29)) != 0;
    r.bmi2 = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#elif defined(__aarch64__) && defined(__linux__)
    const unsigned long caps = getauxval(AT_HWCAP);
    r.sha = (caps & HWCAP_SHA2) != 0;
    r.sha512 = r.sha && (caps & HWCAP_SHA512) != 0;
#elif defined(__aarch64__) && defined(__APPLE__)
    // Every Apple arm64 processor has the SHA-256 and SHA-512 instructions.
    r.sha = r.sha512 = true;
#endif
    return r;
}

Isa from_environment() {
    const Isa best = best_isa();
    const char* value = std::getenv("VORLANTA_ISA");
    if (value == nullptr) return best;
    // An unknown word counts as unset, and "avx512" on a processor that stops at AVX2 gives Avx2.
    return std::min(parse_isa(value).value_or(best), best);
}

}  // namespace

namespace detail {

constinit std::atomic<uint8_t> level{kUnread};

// A level set by use_isa() before the first question stands.
Isa read_level() {
    uint8_t expected = kUnread;
    // Replaces only kUnread, so when threads race here or use_isa() comes in between, the first
    // stored level stays and the load below returns it to everyone.
    level.compare_exchange_strong(expected, static_cast<uint8_t>(from_environment()), std::memory_order_relaxed);
    return static_cast<Isa>(level.load(std::memory_order_relaxed));
}

}  // namespace detail

const Features& detected() {
    static const Features f = probe();
    return f;
}

Features features() {
    const Isa isa = current_isa();
    Features f = detected();
    if (isa < Isa::Baseline) return Features{};
#if VORLANTA_X86
    // On x86 each field of Features belongs to Avx2 or above, so Baseline reports none; elsewhere
    // Baseline keeps the SHA flags.
    if (isa < Isa::Avx2) return Features{};
#endif
    if (isa < Isa::Avx512) f.avx512 = false;
    return f;
}

Isa best_isa() {
    const Features& f = detected();
    return f.avx512 ? Isa::Avx512 : f.avx2 ? Isa::Avx2 : Isa::Baseline;
}

bool isa_available(Isa isa) { return isa <= best_isa(); }

void use_isa(Isa isa) {
    detail::level.store(static_cast<uint8_t>(std::min(isa, best_isa())), std::memory_order_relaxed);
}

std::optional<Isa> parse_isa(std::string_view name) {
    for (const Isa isa : {Isa::Plain, Isa::Baseline, Isa::Avx2, Isa::Avx512})
        if (name == isa_name(isa)) return isa;
    return std::nullopt;
}

std::string_view isa_name(Isa isa) {
    switch (isa) {
        case Isa::Plain: return "plain";
        case Isa::Baseline: return "baseline";
        case Isa::Avx2: return "avx2";
        case Isa::Avx512: return "avx512";
    }
    return "";
}

}  // namespace cpu
