// What the processor offers beyond the instruction set the build targets, and
// the one switch over which of it the program uses. The build never assumes
// more than the baseline; code with a faster path asks here at each call, so
// that the switch reaches every such path at once, and keeps its plain path.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

// Whether the x86 vector code is compiled at all: on x86, unless the build
// asks for the portable code alone (VORLANTA_PORTABLE), which is what arm64
// gets, so that it can be measured and tested here.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(VORLANTA_PORTABLE)
#define VORLANTA_X86 1
#else
#define VORLANTA_X86 0
#endif

namespace cpu {

struct Features {
    bool sse41 = false;  // with SSSE3
    bool avx2 = false;
    bool avx512 = false;  // the F, BW, DQ and VL parts together
    bool sha = false;  // SHA-256 instructions (x86), SHA-256 and SHA-512 (ARMv8, see sha512)
    bool sha512 = false;  // ARMv8's SHA-512 instructions
    bool bmi2 = false;  // with BMI1: rorx, shrx, andn
};

// How far the program's own vector code may go, in order, each including the
// ones before it:
// - Plain: only the scalar reference code, the drawing rules written out;
// - Baseline: also vector code for what every processor of the build's target
//   has (SSE2 on x86-64, NEON on arm64), including the portable vector loops,
//   and on arm64 the SHA instructions where present;
// - Avx2: also SSE4.1, SHA, BMI2 and AVX2 where present;
// - Avx512: also AVX-512 where present.
// Every level gives the same bits; the choice is only speed.
enum class Isa : uint8_t { Plain, Baseline, Avx2, Avx512 };

// Read from the processor at first use, the same for the whole run.
const Features& detected();

// What the processor has, within the current level: what fast paths consult.
Features features();

// The highest level the processor supports.
Isa best_isa();
bool isa_available(Isa isa);
namespace detail {
// The level in force, or kUnread until the environment has been read. Asked
// before every small drawing operation, so the question is one load; the
// value needs no initialiser to run, so static initialisers may ask too.
inline constexpr uint8_t kUnread = 0xFF;
extern std::atomic<uint8_t> level;
Isa read_level();
}  // namespace detail

// The level in force: at start the best one, capped by the environment
// variable VORLANTA_ISA (plain, baseline, avx2 or avx512) when it is set.
inline Isa current_isa() {
    const uint8_t v = detail::level.load(std::memory_order_relaxed);
    if (v != detail::kUnread) [[likely]]
        return static_cast<Isa>(v);
    return detail::read_level();
}
inline bool isa_allows(Isa isa) { return current_isa() >= isa; }
// From now on, for every thread: `isa`, or the best available below it.
void use_isa(Isa isa);

// "plain", "baseline", "avx2", "avx512"; nothing for anything else.
std::optional<Isa> parse_isa(std::string_view name);
std::string_view isa_name(Isa isa);

}  // namespace cpu
