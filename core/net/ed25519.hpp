// Ed25519 signature verification (cofactorless, verification only): the check
// that an update manifest and archive really come from the vendor. Variable-time
// on purpose: only public data (keys, messages, signatures) passes through it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/net/sha2.hpp"

namespace ed25519 {

using PublicKey = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;

// True exactly when `signature` (R then S) is a valid signature of `message`
// under `public_key`: S below the group order, A a canonical point encoding, and
// the encoding of [S]B - [k]A equal to R byte for byte.
bool verify(const PublicKey& public_key, std::span<const uint8_t> message, const Signature& signature);
inline bool verify(const PublicKey& public_key, std::string_view message, const Signature& signature) {
    return verify(public_key, std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()),
                  signature);
}

// The same check over a message given in pieces (an update archive as it
// arrives): each piece passes through the hash once and is not kept.
class Verifier {
public:
    Verifier(const PublicKey& public_key, const Signature& signature);
    void update(std::span<const uint8_t> piece) { hash_.update(piece); }
    // Whether the pieces given so far, in order, are the signed message.
    bool finish();

private:
    PublicKey public_key_;
    Signature signature_;
    Sha512 hash_;
};

// An integer modulo 2^255 - 19 in five limbs of 51 bits, least significant first.
// Limbs may run over 51 bits between operations.
struct FieldElement {
    std::array<uint64_t, 5> limb{};
};

// A curve point in extended coordinates: x = X/Z, y = Y/Z, T = XY/Z.
struct EdwardsPoint {
    FieldElement X, Y, Z, T;
};

FieldElement field_mul(const FieldElement& a, const FieldElement& b);
// The unique encoding below p, 255 bits little-endian, the top bit zero.
std::array<uint8_t, 32> field_to_bytes(const FieldElement& a);
// The point of a canonical 32-byte encoding, or none (y not below p, no square
// root, or x = 0 with the sign bit set).
std::optional<EdwardsPoint> decode_point(const std::array<uint8_t, 32>& bytes);
EdwardsPoint point_add(const EdwardsPoint& p, const EdwardsPoint& q);

}  // namespace ed25519
