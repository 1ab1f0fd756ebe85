/*
 * Checks Ed25519 signatures with arithmetic modulo p = 2^255 - 19 and modulo the group order L. A
 * `Verifier` hashes R and the public key first, then the message pieces; `finish` reduces that
 * hash to a scalar k, computes [S]B - [k]A and compares its encoding with R. Limbs may exceed 51
 * bits between field operations, and `field_to_bytes` gives the one canonical form used for
 * comparing. The pieces must all be given, in message order, before `finish`.
 */
#include "core/net/ed25519.hpp"

#include <cstring>

#include "core/net/sha2.hpp"

namespace ed25519 {
namespace {

using u128 = unsigned __int128;

constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

constexpr FieldElement kZero{{0, 0, 0, 0, 0}};
constexpr FieldElement kOne{{1, 0, 0, 0, 0}};
// d = -121665/121666, its double, and a square root of -1, all modulo p.
constexpr FieldElement kD{{929955233495203, 466365720129213, 1662059464998953, 2033849074728123,
                           1442794654840575}};
// Twice d, kept ready because `point_add` multiplies by it in every addition.
constexpr FieldElement kD2{{1859910466990425, 932731440258426, 1072319116312658, 1815898335770999,
                            633789495995903}};
constexpr FieldElement kSqrtM1{{1718705420411056, 234908883556509, 2233514472574048, 2117202627021982,
                                765476049583133}};

// The group order L, little-endian.
constexpr uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// The standard encoding of the base point (y = 4/5, x even).
constexpr std::array<uint8_t, 32> kBaseEncoding = {
    0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

// Exponents p - 2 (inversion) and (p - 5) / 8 (square roots), little-endian.
constexpr std::array<uint8_t, 32> exponent_bytes(uint8_t low, uint8_t high) {
    // Both exponents are a power of two less a small number, so bytes 1 to 30 are 0xff and just
    // the outer two differ.
    std::array<uint8_t, 32> e{};
    for (auto& b : e) b = 0xff;
    e[0] = low;
    e[31] = high;
    return e;
}
// p - 2 = 2^255 - 21, so the lowest byte is 256 - 21 = 0xeb and the top one 0x7f.
constexpr std::array<uint8_t, 32> kPMinus2 = exponent_bytes(0xeb, 0x7f);
// (p - 5) / 8 = 2^252 - 3, hence 0xfd at the bottom and 0x0f at the top.
constexpr std::array<uint8_t, 32> kPMinus5Over8 = exponent_bytes(0xfd, 0x0f);

// Carries every limb into the next, the top one back into the lowest times 19.
FieldElement carry(FieldElement a) {
    for (int round = 0; round < 2; ++round) {
        // All five carries are read before a limb changes. The first round can leave a limb a
        // little over 51 bits, so a second follows; after it limb 0 is below 2^51 + 19 and the
        // others are at most 2^51. The factor 19 comes from 2^255 = 19 modulo p.
        const uint64_t c0 = a.limb[0] >> 51, c1 = a.limb[1] >> 51, c2 = a.limb[2] >> 51;
        const uint64_t c3 = a.limb[3] >> 51, c4 = a.limb[4] >> 51;
        a.limb[0] = (a.limb[0] & kMask51) + c4 * 19;
        a.limb[1] = (a.limb[1] & kMask51) + c0;
        a.limb[2] = (a.limb[2] & kMask51) + c1;
        a.limb[3] = (a.limb[3] & kMask51) + c2;
        a.limb[4] = (a.limb[4] & kMask51) + c3;
    }
    return a;
}

FieldElement field_add(const FieldElement& a, const FieldElement& b) {
    FieldElement r;
    // No carry here: the sum of two reduced values takes about one more bit, which `field_mul` and
    // `field_sub` have room for.
    for (int i = 0; i < 5; ++i) r.limb[i] = a.limb[i] + b.limb[i];
    return r;
}

// a - b with 4p added first so that no limb goes below zero.
FieldElement field_sub(const FieldElement& a, const FieldElement& b) {
    // The limbs of b must not exceed those of 4p, just under 2^53. For 0 - 1, limb 0 is 2^53 - 77
    // and the others 2^53 - 4; carries of 3 then give 2^51 - 20 and 2^51 - 1, which is p - 1.
    constexpr uint64_t k4pLow = 4 * ((uint64_t{1} << 51) - 19);
    constexpr uint64_t k4p = 4 * ((uint64_t{1} << 51) - 1);
    FieldElement r;
    r.limb[0] = a.limb[0] + k4pLow - b.limb[0];
    for (int i = 1; i < 5; ++i) r.limb[i] = a.limb[i] + k4p - b.limb[i];
    return carry(r);
}

FieldElement field_neg(const FieldElement& a) { return field_sub(kZero, a); }

FieldElement field_from_bytes(const std::array<uint8_t, 32>& s) {
    auto load64 = [&](int offset) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | s[offset + i];
        return v;
    };
    FieldElement r;
    // Limb i starts at bit 51 * i, so limb 1 is found at byte 6 with a shift of 3. The last load
    // starts at byte 24 with a shift of 12, since eight bytes from 25 would run past the array.
    // The mask drops bit 255; values from p upward are not reduced.
    r.limb[0] = load64(0) & kMask51;
    r.limb[1] = (load64(6) >> 3) & kMask51;
    r.limb[2] = (load64(12) >> 6) & kMask51;
    r.limb[3] = (load64(19) >> 1) & kMask51;
    r.limb[4] = (load64(24) >> 12) & kMask51;
    return r;
}

// Raises a to the exponent (little-endian bytes) by square-and-multiply from the top bit.
FieldElement field_pow(const FieldElement& a, const std::array<uint8_t, 32>& exponent) {
    FieldElement r = kOne;
    for (int bit = 255; bit >= 0; --bit) {
        r = field_mul(r, r);
        if ((exponent[bit >> 3] >> (bit & 7)) & 1) r = field_mul(r, a);
    }
    return r;
}

// One value can have several limb forms, so the canonical bytes are compared, not the limbs.
bool field_equal(const FieldElement& a, const FieldElement& b) { return field_to_bytes(a) == field_to_bytes(b); }

// Double-and-add over the 256 bits of a little-endian scalar, from the top.
EdwardsPoint scalar_mul(const std::array<uint8_t, 32>& scalar, const EdwardsPoint& p) {
    // Starts from the neutral point (0, 1). For the scalar 5, binary 101, r becomes P, 2P, 4P and
    // last 5P.
    EdwardsPoint r{kZero, kOne, kOne, kZero};
    for (int bit = 255; bit >= 0; --bit) {
        r = point_add(r, r);
        if ((scalar[bit >> 3] >> (bit & 7)) & 1) r = point_add(r, p);
    }
    return r;
}

std::array<uint8_t, 32> encode_point(const EdwardsPoint& p) {
    const FieldElement z_inverse = field_pow(p.Z, kPMinus2);
    const FieldElement x = field_mul(p.X, z_inverse);
    const FieldElement y = field_mul(p.Y, z_inverse);
    std::array<uint8_t, 32> out = field_to_bytes(y);
    // `field_to_bytes` leaves bit 255 clear, so the parity of x goes there; `decode_point` uses it
    // to choose between two roots.
    out[31] |= static_cast<uint8_t>((field_to_bytes(x)[0] & 1) << 7);
    return out;
}

// A 64-byte little-endian number reduced modulo L, on byte-sized signed digits.
std::array<uint8_t, 32> reduce_mod_order(const std::array<uint8_t, 64>& wide) {
    int64_t x[64];
    for (int i = 0; i < 64; ++i) x[i] = wide[i];
    // Removes the top 32 digits one by one. As 16L = 2^256 + 16 * (the low 16 bytes of L), a digit
    // at place i equals -16 times those bytes, 32 places lower. For x[32] = 1, x[0] gains -16 *
    // 0xed = -3792.
    for (int i = 63; i >= 32; --i) {
        int64_t c = 0;
        int j = i - 32;
        for (; j < i - 12; ++j) {
            x[j] += c - 16 * x[i] * kOrder[j - (i - 32)];
            // Rounding to the nearest keeps the digits within -128 to 127: -3792 becomes 48 with
            // -15 carried.
            c = (x[j] + 128) >> 8;
            x[j] -= c * 256;
        }
        x[j] += c;
        x[i] = 0;
    }
    int64_t c = 0;
    for (int j = 0; j < 32; ++j) {
        // x[31] >> 4 counts multiples of 2^252, so about that many L are taken away. x[31] changes
        // in the last step only, which keeps the count the same throughout.
        x[j] += c - (x[31] >> 4) * kOrder[j];
        c = x[j] >> 8;
        x[j] &= 255;
    }
    // c is negative when too much was taken away, and subtracting c * L then adds L back. The next
    // loop carries the digits into plain bytes again.
    for (int j = 0; j < 32; ++j) x[j] -= c * kOrder[j];
    std::array<uint8_t, 32> out{};
    for (int i = 0; i < 32; ++i) {
        if (i < 31) x[i + 1] += x[i] >> 8;
        out[i] = static_cast<uint8_t>(x[i] & 255);
    }
    return out;
}

bool is_below_order(const uint8_t* s) {
    for (int i = 31; i >= 0; --i) {
        if (s[i] != kOrder[i]) return s[i] < kOrder[i];
    }
    return false;  // equal to L
}

}  // namespace

FieldElement field_mul(const FieldElement& a, const FieldElement& b) {
    const uint64_t a0 = a.limb[0], a1 = a.limb[1], a2 = a.limb[2], a3 = a.limb[3], a4 = a.limb[4];
    const uint64_t b0 = b.limb[0], b1 = b.limb[1], b2 = b.limb[2], b3 = b.limb[3], b4 = b.limb[4];
    // Products at place 2^255 or above wrap round with a factor 19, put into b's limbs beforehand.
    // With input limbs below 2^54 the sums fit 128 bits and the carries 64.
    const uint64_t b1_19 = b1 * 19, b2_19 = b2 * 19, b3_19 = b3 * 19, b4_19 = b4 * 19;
    u128 r0 = (u128)a0 * b0 + (u128)a1 * b4_19 + (u128)a2 * b3_19 + (u128)a3 * b2_19 + (u128)a4 * b1_19;
    u128 r1 = (u128)a0 * b1 + (u128)a1 * b0 + (u128)a2 * b4_19 + (u128)a3 * b3_19 + (u128)a4 * b2_19;
    u128 r2 = (u128)a0 * b2 + (u128)a1 * b1 + (u128)a2 * b0 + (u128)a3 * b4_19 + (u128)a4 * b3_19;
    u128 r3 = (u128)a0 * b3 + (u128)a1 * b2 + (u128)a2 * b1 + (u128)a3 * b0 + (u128)a4 * b4_19;
    u128 r4 = (u128)a0 * b4 + (u128)a1 * b3 + (u128)a2 * b2 + (u128)a3 * b1 + (u128)a4 * b0;
    r1 += static_cast<uint64_t>(r0 >> 51);
    r2 += static_cast<uint64_t>(r1 >> 51);
    r3 += static_cast<uint64_t>(r2 >> 51);
    r4 += static_cast<uint64_t>(r3 >> 51);
    FieldElement out;
    out.limb[0] = (static_cast<uint64_t>(r0) & kMask51) + static_cast<uint64_t>(r4 >> 51) * 19;
    out.limb[1] = static_cast<uint64_t>(r1) & kMask51;
    out.limb[2] = static_cast<uint64_t>(r2) & kMask51;
    out.limb[3] = static_cast<uint64_t>(r3) & kMask51;
    out.limb[4] = static_cast<uint64_t>(r4) & kMask51;
    // One last carry from limb 0; limb 1 may end slightly over 51 bits, which the other operations
    // allow.
    out.limb[1] += out.limb[0] >> 51;
    out.limb[0] &= kMask51;
    return out;
}

std::array<uint8_t, 32> field_to_bytes(const FieldElement& a) {
    FieldElement t = carry(a);
    // t is below 2p now; q is 1 exactly when t >= p.
    uint64_t q = (t.limb[0] + 19) >> 51;
    q = (t.limb[1] + q) >> 51;
    q = (t.limb[2] + q) >> 51;
    q = (t.limb[3] + q) >> 51;
    q = (t.limb[4] + q) >> 51;
    // Adding 19 and then dropping bit 255 subtracts p. For t = p, limb 0 becomes 2^51, the carry
    // runs through the all-ones limbs and every limb ends as 0.
    t.limb[0] += 19 * q;
    t.limb[1] += t.limb[0] >> 51;
    t.limb[0] &= kMask51;
    t.limb[2] += t.limb[1] >> 51;
    t.limb[1] &= kMask51;
    t.limb[3] += t.limb[2] >> 51;
    t.limb[2] &= kMask51;
    t.limb[4] += t.limb[3] >> 51;
    t.limb[3] &= kMask51;
    t.limb[4] &= kMask51;
    std::array<uint8_t, 32> out{};
    int bit = 0;
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k < 51; ++k, ++bit) {
            out[bit >> 3] |= static_cast<uint8_t>(((t.limb[i] >> k) & 1) << (bit & 7));
        }
    }
    return out;
}

std::optional<EdwardsPoint> decode_point(const std::array<uint8_t, 32>& bytes) {
    const int sign = bytes[31] >> 7;
    std::array<uint8_t, 32> y_bytes = bytes;
    y_bytes[31] &= 0x7f;
    const FieldElement y = field_from_bytes(y_bytes);
    if (field_to_bytes(y) != y_bytes) return std::nullopt;  // y >= p

    const FieldElement y2 = field_mul(y, y);
    // The curve equation gives x^2 = u / v, with u = y^2 - 1 and v = d * y^2 + 1.
    const FieldElement u = field_sub(y2, kOne);
    const FieldElement v = field_add(field_mul(kD, y2), kOne);
    const FieldElement v3 = field_mul(field_mul(v, v), v);
    const FieldElement v7 = field_mul(field_mul(v3, v3), v);
    // The candidate root is u * v^3 * (u * v^7)^((p - 5) / 8), which needs no separate inversion
    // of v.
    FieldElement x = field_mul(field_mul(u, v3), field_pow(field_mul(u, v7), kPMinus5Over8));

    const FieldElement vx2 = field_mul(v, field_mul(x, x));
    // v * x^2 may come out as u, or as -u, which a factor sqrt(-1) mends; otherwise y belongs to
    // no point.
    if (!field_equal(vx2, u)) {
        if (!field_equal(vx2, field_neg(u))) return std::nullopt;  // no square root
        x = field_mul(x, kSqrtM1);
    }
    const std::array<uint8_t, 32> x_bytes = field_to_bytes(x);
    if (x_bytes == std::array<uint8_t, 32>{} && sign == 1) return std::nullopt;
    // p is odd, so a non-zero x and p - x differ in their low bit and exactly one of them matches
    // the sign.
    if ((x_bytes[0] & 1) != sign) x = field_neg(x);
    return EdwardsPoint{x, y, kOne, field_mul(x, y)};
}

EdwardsPoint point_add(const EdwardsPoint& p, const EdwardsPoint& q) {
    // These formulas also hold for equal points and the neutral point, so `scalar_mul` doubles
    // with them and needs no special cases.
    const FieldElement a = field_mul(field_sub(p.Y, p.X), field_sub(q.Y, q.X));
    const FieldElement b = field_mul(field_add(p.Y, p.X), field_add(q.Y, q.X));
    const FieldElement c = field_mul(field_mul(p.T, kD2), q.T);
    const FieldElement zz = field_mul(p.Z, q.Z);
    const FieldElement d = field_add(zz, zz);
    const FieldElement e = field_sub(b, a);
    const FieldElement f = field_sub(d, c);
    const FieldElement g = field_add(d, c);
    const FieldElement h = field_add(b, a);
    return EdwardsPoint{field_mul(e, f), field_mul(g, h), field_mul(f, g), field_mul(e, h)};
}

Verifier::Verifier(const PublicKey& public_key, const Signature& signature)
    : public_key_(public_key), signature_(signature) {
    // Ed25519 defines k as the hash of R, the key and the message in this order, so both go in
    // before the first piece.
    hash_.update(std::span(signature_.data(), 32));
    hash_.update(public_key_);
}

bool Verifier::finish() {
    const std::array<uint8_t, 32> k = reduce_mod_order(hash_.finish());
    // S + L would lead to the same point as S; the bound leaves one accepted form.
    if (!is_below_order(signature_.data() + 32)) return false;
    const std::optional<EdwardsPoint> a = decode_point(public_key_);
    if (!a) return false;
    const std::optional<EdwardsPoint> base = decode_point(kBaseEncoding);
    if (!base) return false;

    std::array<uint8_t, 32> s;
    std::memcpy(s.data(), signature_.data() + 32, 32);
    // Negating x gives the inverse point, and T = XY/Z changes sign with it.
    const EdwardsPoint minus_a{field_neg(a->X), a->Y, a->Z, field_neg(a->T)};
    const EdwardsPoint r = point_add(scalar_mul(s, *base), scalar_mul(k, minus_a));
    const std::array<uint8_t, 32> encoded = encode_point(r);
    return std::memcmp(encoded.data(), signature_.data(), 32) == 0;
}

bool verify(const PublicKey& public_key, std::span<const uint8_t> message, const Signature& signature) {
    Verifier verifier(public_key, signature);
    verifier.update(message);
    return verifier.finish();
}

}  // namespace ed25519
