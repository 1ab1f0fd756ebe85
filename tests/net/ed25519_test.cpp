/*
 * Checks Ed25519 signature verification, and the hex decoding that feeds it, against published
 * vectors and against OpenSSL. Each vector or random signature becomes a Case of key, message and
 * signature. The tests verify it unchanged, then copy it, spoil one part and expect a refusal.
 * OpenSSL serves as the second opinion: openssl_sign derives the public key and signature from a
 * seed, so the code under test only ever has to verify. Further tests go below verify to point
 * decoding and field arithmetic, where a value can be written in more than one way.
 */
#include "core/base/hex.hpp"
#include "core/net/ed25519.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads two digits at a time, so "af82" gives af, 82 and an empty string gives an empty vector. A
// last unpaired digit is dropped, and std::stoi throws where a pair does not begin with a hex
// digit. It is meant for the constants here, whose lengths vary; keys and signatures go through
// the stricter hex::to_bytes32 and to_bytes64.
std::vector<uint8_t> from_hex(std::string_view text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The RFC 8032 section 7.1 vectors.
struct Vector {
    const char* name;
    // 64 hex digits. Only openssl_sign uses the seed; verification never needs it.
    const char* seed;
    const char* public_key;
    const char* message;
    // 128 hex digits: the first 32 bytes are the point R, the last 32 the scalar S in
    // little-endian order.
    const char* signature;
};

// The order matters, because NonCanonicalInputsFail takes TEST 3 by its index, 2. The message
// lengths are 0, 1, 2, 1023 and 64 bytes, so the empty message is covered too.
const Vector kVectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
         "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1"
         "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
         "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a"
         "7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
         "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc10"
         "3b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
         "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
         "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
         "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089b"
         "eccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
         "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
         "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
         "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988d"
         "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
         "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7"
         "984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
         "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac09"
         "43bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
         "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f161"
         "0e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
         "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
         "c60c905c15fc910840b94c00a0b9d0",
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

// Lets std::unique_ptr release the OpenSSL key on every way out of openssl_sign. It is not called
// for a null pointer.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A signature and public key made by OpenSSL from a 32-byte seed.
struct Signed {
    ed25519::PublicKey public_key{};
    ed25519::Signature signature{};
};

// The seed must point to at least 32 readable bytes. Failures are reported with EXPECT, because
// the ASSERT macros return without a value and so cannot be used in a function that returns one.
Signed openssl_sign(const uint8_t* seed, std::span<const uint8_t> message) {
    Signed out;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32));
    EXPECT_TRUE(key);
    // OpenSSL reads len as the room in the buffer and writes back the length used, so it has to be
    // set before each call: 32 for the key here, 64 for the signature below.
    size_t len = 32;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key.get(), out.public_key.data(), &len), 1);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 hashes internally, so the digest argument must be null. For the same reason the
    // message goes in whole through the one-shot EVP_DigestSign rather than through update calls.
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), 1);
    len = 64;
    EXPECT_EQ(EVP_DigestSign(ctx.get(), out.signature.data(), &len, message.data(), message.size()), 1);
    return out;
}

// Everything verify needs, held by value, so that a test can copy a good case and change one part
// without touching the original. It is filled by position, so the order of the fields matters.
struct Case {
    ed25519::PublicKey key;
    std::vector<uint8_t> message;
    ed25519::Signature signature;
};

// Dereferences the decoded values without a check, so the vector must hold exactly 64 hex digits
// for the key and 128 for the signature.
Case load(const Vector& v) {
    return Case{*hex::to_bytes32(v.public_key), from_hex(v.message), *hex::to_bytes64(v.signature)};
}

bool verify(const Case& c) { return ed25519::verify(c.key, c.message, c.signature); }

// Ed25519 signing is deterministic: the same seed and message give the same 64 bytes. That is why
// the signatures can be compared byte for byte, and a mistyped vector shows up as a mismatch with
// OpenSSL.
TEST(Ed25519, Rfc8032Vectors) {
    for (const Vector& v : kVectors) {
        const Case c = load(v);
        EXPECT_TRUE(verify(c)) << v.name;
        // The copied vectors are what OpenSSL makes from the seeds.
        const Signed s = openssl_sign(from_hex(v.seed).data(), c.message);
        EXPECT_EQ(s.public_key, c.key) << v.name;
        EXPECT_EQ(s.signature, c.signature) << v.name;
    }
}

// Flips single bits, always starting from a fresh copy of the good case, so that one change cannot
// hide or undo another. Key and signature are covered bit by bit, the message by samples.
TEST(Ed25519, AnyFlippedBitFails) {
    for (const Vector& v : kVectors) {
        const Case good = load(v);
        for (size_t bit = 0; bit < 256; ++bit) {
            Case c = good;
            c.key[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(verify(c)) << v.name << " key bit " << bit;
        }
        for (size_t bit = 0; bit < 512; ++bit) {
            Case c = good;
            c.signature[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(verify(c)) << v.name << " signature bit " << bit;
        }
        const size_t message_bits = good.message.size() * 8;
        // Keeps long messages to about 64 probes. The 1023-byte message has 8184 bits, so the step
        // is 127 and 65 bits are tried; the 2-byte one has 16 bits, where the division gives 0 and
        // max raises the step to 1. Without that the loop would never advance. An empty message
        // has no bits and skips the loop.
        const size_t step = std::max<size_t>(1, message_bits / 64);
        for (size_t bit = 0; bit < message_bits; bit += step) {
            Case c = good;
            c.message[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_FALSE(verify(c)) << v.name << " message bit " << bit;
        }
    }
}

// A verifier that reduced its inputs instead of refusing them would accept several encodings of
// one signature or key. Each input here is such a second encoding, a scalar out of range, or no
// point at all.
TEST(Ed25519, NonCanonicalInputsFail) {
    const Case good = load(kVectors[2]);
    // The group order L, little-endian, as S is stored. A valid S is below L.
    const auto order = *hex::to_bytes32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

    // S = L is the smallest value out of range, so it catches a comparison that lets equality
    // through.
    Case s_is_l = good;
    std::copy(order.begin(), order.end(), s_is_l.signature.begin() + 32);
    EXPECT_FALSE(verify(s_is_l));

    // S + L satisfies the group equation; only the range check refuses it.
    Case s_plus_l = good;
    unsigned sum = 0;
    // Adds L to S byte by byte from the low end, with the carry kept in sum. The first bytes are
    // 0x18 + 0xed = 0x105, which stores 05 and carries 1; next 0xff + 0xd3 + 1 = 0x1d3 stores d3
    // and carries 1. Both numbers are below 2^253, so nothing is carried out of the last byte.
    for (int i = 0; i < 32; ++i) {
        sum += s_plus_l.signature[32 + i] + order[i];
        s_plus_l.signature[32 + i] = static_cast<uint8_t>(sum);
        sum >>= 8;
    }
    EXPECT_FALSE(verify(s_plus_l));

    // These are bits 253 to 255 of S. L is below 2^253, so a valid S has them clear and setting
    // any one of them puts it out of range. The last byte here goes from 0x0a to 0x2a, 0x4a or
    // 0x8a.
    for (uint8_t high : {0x20, 0x40, 0x80}) {
        Case c = good;
        c.signature[63] |= high;
        EXPECT_FALSE(verify(c)) << int(high);
    }

    // Little-endian y with the sign of x in the top bit of the last byte. Reduced modulo p, the
    // first two would become 0 and 1, which belong to real points, so they are refused only
    // because y is not below p.
    const char* bad_keys[] = {
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // y = 2^255 - 1, sign set
        "0100000000000000000000000000000000000000000000000000000000000080",  // y = 1: x = 0 with sign 1
        "0200000000000000000000000000000000000000000000000000000000000000",  // y = 2: no square root
    };
    for (const char* key : bad_keys) {
        Case c = good;
        c.key = *hex::to_bytes32(key);
        EXPECT_FALSE(verify(c)) << key;
        EXPECT_FALSE(ed25519::decode_point(c.key)) << key;
    }
    // y = 1 without the sign bit is the neutral element, a valid encoding.
    EXPECT_TRUE(ed25519::decode_point(*hex::to_bytes32(
        "0100000000000000000000000000000000000000000000000000000000000000")));
}

// A field element has five limbs of 51 bits, lowest first, and the same value can be held as
// itself or with p added. The encoder must reduce fully, or equal elements would give different
// bytes.
TEST(Ed25519, FieldEncodingIsCanonical) {
    // p itself and p + 5 written in limbs encode as 0 and 5.
    ed25519::FieldElement p{{(uint64_t{1} << 51) - 19, (uint64_t{1} << 51) - 1, (uint64_t{1} << 51) - 1,
                             (uint64_t{1} << 51) - 1, (uint64_t{1} << 51) - 1}};
    EXPECT_EQ(ed25519::field_to_bytes(p), (std::array<uint8_t, 32>{}));
    p.limb[0] += 5;
    std::array<uint8_t, 32> five{};
    five[0] = 5;
    EXPECT_EQ(ed25519::field_to_bytes(p), five);
    // (p - 1)^2 = 1.
    ed25519::FieldElement minus_one = p;
    // p holds p + 5 by now, so taking 6 from the lowest limb leaves p - 1. That limb is large
    // enough for no borrow to be needed.
    minus_one.limb[0] -= 6;
    std::array<uint8_t, 32> one{};
    one[0] = 1;
    EXPECT_EQ(ed25519::field_to_bytes(ed25519::field_mul(minus_one, minus_one)), one);
}

// The generator has a fixed seed, so a failing run can be repeated. Each round expects the
// untouched signature to pass and the same one with a single flipped bit to fail.
TEST(Ed25519, MatchesOpenSslOnRandomSignatures) {
#if defined(__SANITIZE_ADDRESS__)
    // Fewer rounds under the address sanitizer, which slows the code down.
    constexpr int kCount = 1000;
#else
    constexpr int kCount = 10000;
#endif
    std::mt19937_64 rng(8032);
    int accepted = 0, refused = 0;
    for (int i = 0; i < kCount; ++i) {
        uint8_t seed[32];
        for (auto& b : seed) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> message(rng() % 300);
        for (auto& b : message) b = static_cast<uint8_t>(rng());
        const Signed s = openssl_sign(seed, message);
        Case c{s.public_key, message, s.signature};
        if (verify(c)) ++accepted;
        // One flipped bit anywhere in key, signature or message.
        const size_t bits = (32 + 64 + message.size()) * 8;
        // Numbers the bits of key, signature and message in one row: 0 to 255, 256 to 767, and 768
        // upwards. Bit 800 is bit 0 of message byte 4. Both borders are multiples of 8, so bit % 8
        // is right in all three parts. With an empty message bits is 768, and the message is never
        // indexed.
        const size_t bit = rng() % bits;
        uint8_t* byte = bit < 256   ? &c.key[bit / 8]
                        : bit < 768 ? &c.signature[(bit - 256) / 8]
                                    : &c.message[(bit - 768) / 8];
        *byte ^= static_cast<uint8_t>(1u << (bit % 8));
        if (!verify(c)) ++refused;
    }
    // Counting and comparing at the end gives one failure with a total instead of a line for each
    // round.
    EXPECT_EQ(accepted, kCount);
    EXPECT_EQ(refused, kCount);
}

// The decoder takes exactly the right number of hex digits in either case and nothing else: no
// blanks, signs or prefixes.
TEST(Hex, ToBytes) {
    const auto lower = hex::to_bytes32("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const auto upper = hex::to_bytes32("00112233445566778899AABBCCDDEEFF00112233445566778899AaBbCcDdEeFf");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower, upper);
    EXPECT_EQ((*lower)[15], 0xff);
    const std::string good(64, 'a');
    EXPECT_FALSE(hex::to_bytes32(good.substr(1)));
    EXPECT_FALSE(hex::to_bytes32(good + "a"));
    EXPECT_FALSE(hex::to_bytes32(""));
    // The string stays 64 characters long, so the refusal is due to the character and not the
    // length. That holds for the NUL as well, since std::string counts it.
    for (const char bad : {'g', ' ', 'x', '\0', '-'}) {
        std::string s = good;
        s[17] = bad;
        EXPECT_FALSE(hex::to_bytes32(s)) << bad;
    }
    // The blank and the "0x" replace digits instead of being added, which again keeps the length
    // at 64.
    EXPECT_FALSE(hex::to_bytes32(" " + good.substr(1)));
    EXPECT_FALSE(hex::to_bytes32("0x" + good.substr(2)));
    EXPECT_TRUE(hex::to_bytes64(std::string(128, 'F')));
    EXPECT_FALSE(hex::to_bytes64(std::string(127, 'F')));
    // The right length for to_bytes32, but only half of what to_bytes64 needs.
    EXPECT_FALSE(hex::to_bytes64(std::string(64, 'F')));
}

}  // namespace
