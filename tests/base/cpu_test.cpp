#include "core/base/cpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The run starts at the level VORLANTA_ISA names, or the best one below it,
// so that a whole test run can be held to the plain code; every other test
// puts the level back as it found it.
TEST(Cpu, TheEnvironmentSetsTheStartingLevel) {
    const char* env = std::getenv("VORLANTA_ISA");
    const cpu::Isa want =
        env == nullptr ? cpu::best_isa() : std::min(cpu::parse_isa(env).value_or(cpu::best_isa()), cpu::best_isa());
    EXPECT_EQ(cpu::current_isa(), want) << (env ? env : "(unset)");
}

TEST(Cpu, NamesOfLevels) {
    for (const cpu::Isa isa : {cpu::Isa::Plain, cpu::Isa::Baseline, cpu::Isa::Avx2, cpu::Isa::Avx512})
        EXPECT_EQ(cpu::parse_isa(cpu::isa_name(isa)), isa);
    for (const char* bad : {"", "AVX2", "sse2", "avx2 ", "none"}) EXPECT_FALSE(cpu::parse_isa(bad)) << bad;
}

// Each level hides what lies above it from every fast path, and asking for a
// level the processor lacks gives the best one it has.
TEST(Cpu, ALevelHidesTheInstructionsAboveIt) {
    const cpu::Isa before = cpu::current_isa();
    const cpu::Features& all = cpu::detected();
    for (const cpu::Isa isa : {cpu::Isa::Plain, cpu::Isa::Baseline, cpu::Isa::Avx2, cpu::Isa::Avx512}) {
        cpu::use_isa(isa);
        EXPECT_EQ(cpu::current_isa(), std::min(isa, cpu::best_isa()));
        const cpu::Features f = cpu::features();
        EXPECT_EQ(f.avx512, all.avx512 && isa >= cpu::Isa::Avx512);
        EXPECT_EQ(f.avx2, all.avx2 && isa >= cpu::Isa::Avx2);
        EXPECT_EQ(f.bmi2, all.bmi2 && isa >= cpu::Isa::Avx2);
        if (isa == cpu::Isa::Plain) {
            EXPECT_FALSE(f.sha || f.sha512 || f.sse41);
        }
    }
    cpu::use_isa(before);
}

}  // namespace
