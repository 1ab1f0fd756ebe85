// SHA-256 and SHA-512 (FIPS 180-4): the digest of update archives and the hash
// inside Ed25519 verification. Both work on the caller's bytes in place and keep
// one block buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sha2 {

// The blocks are compressed by plain code, by the same code using the BMI1 and
// BMI2 instructions, by that code with SHA-512's message schedule made on AVX2
// vectors (Avx2) or with AVX-512's rotations on them (Avx512; SHA-256 runs the
// BMI code when asked for either), or by the processor's SHA instructions
// (x86: SHA-256 only; ARMv8: SHA-256, and SHA-512 where it has those too);
// the fastest one the processor switch (core/base/cpu.hpp) allows is picked by
// each new hasher. All give the same state, which the tests check by naming
// each.
enum class Engine : uint8_t { Plain, Bmi, Avx2, Avx512, ShaExtensions };
bool engine_available(Engine engine);
// The engine used on a processor without SHA instructions: Bmi where it is
// available, else Plain.
Engine best_scalar_engine();
// Compress `count` blocks (64 bytes for SHA-256, 128 for SHA-512) into `state`
// with the engine named, which must be available. SHA-512 runs its plain
// code when asked for a ShaExtensions engine the processor lacks.
void compress256(Engine engine, std::array<uint32_t, 8>& state, const uint8_t* data, size_t count);
void compress512(Engine engine, std::array<uint64_t, 8>& state, const uint8_t* data, size_t count);

// The two hashes share one shape: 32-bit words for SHA-256, 64-bit for SHA-512.
template <typename Word>
class Hasher {
public:
    static constexpr size_t kBlockSize = 16 * sizeof(Word);
    using Digest = std::array<uint8_t, 8 * sizeof(Word)>;

    // Hashes with the fastest engine the processor has.
    Hasher();
    // Hashes with the engine named, which must be available; the tests check
    // each engine through it.
    explicit Hasher(Engine engine) : engine_(engine) {}

    void update(std::span<const uint8_t> bytes);
    void update(std::string_view text) {
        update(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    // The digest of everything given so far; the hasher then starts afresh.
    Digest finish();

private:
    static std::array<Word, 8> initial_state();

    Engine engine_;
    std::array<Word, 8> state_ = initial_state();
    std::array<uint8_t, kBlockSize> block_{};
    size_t buffered_ = 0;
    uint64_t total_low_ = 0;  // bytes hashed; SHA-512 counts in 128 bits, two halves
    uint64_t total_high_ = 0;
};

extern template class Hasher<uint32_t>;
extern template class Hasher<uint64_t>;

}  // namespace sha2

using Sha256 = sha2::Hasher<uint32_t>;
using Sha512 = sha2::Hasher<uint64_t>;
