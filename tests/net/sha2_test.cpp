/*
 * Tests SHA-256 and SHA-512 in each engine the processor offers. Three kinds of reference are
 * used: published digests, OpenSSL on random data, and the plain engine's state after the same
 * blocks. The helpers are templates over the hasher or its word type, so both hashes run through
 * the same checks. Random data comes from generators with fixed seeds, so failures can be
 * repeated, and SCOPED_TRACE or the failure message names the engine at fault.
 */
#include "core/net/sha2.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Writes the high half of each byte first, as digests are usually printed: 0xba becomes "ba".
template <size_t N>
std::string to_hex(const std::array<uint8_t, N>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

template <typename Hasher>
std::string digest_hex(std::string_view text, sha2::Engine engine) {
    Hasher h(engine);
    h.update(text);
    return to_hex(h.finish());
}

// Every engine this processor has for the hash; SHA-512's SHA-instruction
// engine is ARMv8's where present, else the plain code.
template <typename Hasher>
std::vector<sha2::Engine> engines() {
    std::vector<sha2::Engine> out;
    for (auto engine : {sha2::Engine::Plain, sha2::Engine::Bmi, sha2::Engine::Avx2, sha2::Engine::Avx512,
                        sha2::Engine::ShaExtensions}) {
        // Engines that are not available are left out, so the tests pass on a processor without
        // them instead of failing.
        if (!sha2::engine_available(engine)) continue;
        out.push_back(engine);
    }
    return out;
}

// The switch has no default, so a compiler can warn when an engine is added without a name here.
const char* engine_name(sha2::Engine engine) {
    switch (engine) {
    case sha2::Engine::Plain:
        return "plain";
    case sha2::Engine::Bmi:
        return "BMI";
    case sha2::Engine::Avx2:
        return "AVX2";
    case sha2::Engine::Avx512:
        return "AVX-512";
    case sha2::Engine::ShaExtensions:
        return "SHA instructions";
    }
    return "?";
}

// The buffer starts at the largest size OpenSSL may write and is cut to the real one, 32 bytes for
// SHA-256 and 64 for SHA-512. Without the cut the comparison with our digest would fail on length.
std::vector<uint8_t> openssl_digest(const EVP_MD* md, std::span<const uint8_t> data) {
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr), 1);
    out.resize(len);
    return out;
}

// The examples of the standard, with every engine.
TEST(Sha2, FipsExamples) {
    // 56 bytes. With the 0x80 byte and the 8-byte length this makes 65, one more than a block, so
    // the padding runs into a second block.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The same edge for SHA-512: 112 + 1 + 16 = 129 bytes against a block of 128.
    const std::string two_blocks_512 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    for (const auto engine : engines<Sha256>()) {
        SCOPED_TRACE(engine_name(engine));
        EXPECT_EQ(digest_hex<Sha256>("", engine), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        EXPECT_EQ(digest_hex<Sha256>("abc", engine),
                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        EXPECT_EQ(digest_hex<Sha256>(two_blocks, engine),
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    }
    for (const auto engine : engines<Sha512>()) {
        SCOPED_TRACE(engine_name(engine));
        EXPECT_EQ(digest_hex<Sha512>("", engine),
                  "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                  "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
        EXPECT_EQ(digest_hex<Sha512>("abc", engine),
                  "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                  "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
        EXPECT_EQ(digest_hex<Sha512>(two_blocks_512, engine),
                  "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
                  "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
    }

    // One million "a", fed in uneven pieces, with the engine picked for this processor.
    const std::string a(1000, 'a');
    // Sizes just below, at and above both block sizes, so that updates end inside, on and past a
    // block border. The 0 checks that an empty update changes nothing, and no piece may be longer
    // than the 1000 bytes in a.
    const size_t pieces[] = {1, 63, 64, 65, 127, 128, 129, 1000, 0, 7};
    Sha256 h256;
    Sha512 h512;
    for (size_t total = 0, i = 0; total < 1000000; ++i) {
        // The min cuts the last piece to land on one million exactly. One round of pieces is 1584
        // bytes; after 631 rounds 496 bytes are left, and the final 129 is cut to 48.
        const size_t n = std::min(pieces[i % 10], 1000000 - total);
        h256.update(std::string_view(a.data(), n));
        h512.update(std::string_view(a.data(), n));
        total += n;
    }
    EXPECT_EQ(to_hex(h256.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(to_hex(h512.finish()),
              "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
              "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

// A hasher can be used again after finish. If the first text or its length stayed behind, the
// second digest would not be that of "abc" alone.
TEST(Sha2, FinishStartsAfresh) {
    Sha256 h;
    h.update("xyz");
    (void)h.finish();
    h.update("abc");
    EXPECT_EQ(to_hex(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Each engine against OpenSSL: every length around the padding boundaries of
// both block sizes, random data split at random points between updates, and
// 1 MiB in one piece.
template <typename Hasher>
void check_against_openssl(const EVP_MD* md) {
    for (const auto engine : engines<Hasher>()) {
        SCOPED_TRACE(engine_name(engine));
        const auto digest = [&](std::span<const uint8_t> data) {
            Hasher h(engine);
            h.update(data);
            const auto out = h.finish();
            return std::vector<uint8_t>(out.begin(), out.end());
        };
        // Created anew for each engine, so all of them get the same data.
        std::mt19937 rng(1234);
        std::vector<uint8_t> data(300);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        // For SHA-256 the padding needs another block from 56 bytes on, for SHA-512 from 112.
        // Running through 0 to 300 meets these edges and the block borders more than once.
        for (size_t len = 0; len <= data.size(); ++len) {
            const std::span<const uint8_t> part(data.data(), len);
            EXPECT_EQ(digest(part), openssl_digest(md, part)) << "length " << len;
        }
        for (int round = 0; round < 200; ++round) {
            std::vector<uint8_t> msg(rng() % 5000);
            for (auto& b : msg) b = static_cast<uint8_t>(rng());
            Hasher h(engine);
            size_t at = 0;
            while (at < msg.size()) {
                // A piece may have 0 bytes, which tests an empty update in the middle of a
                // message. The loop then simply draws again.
                const size_t take = std::min<size_t>(msg.size() - at, rng() % 300);
                h.update(std::span<const uint8_t>(msg.data() + at, take));
                at += take;
            }
            const auto ours = h.finish();
            EXPECT_EQ(std::vector<uint8_t>(ours.begin(), ours.end()), openssl_digest(md, msg)) << "round " << round;
        }
        // 16384 blocks for SHA-256 or 8192 for SHA-512 in a single update, a long run for engines
        // that take several blocks at a time.
        std::vector<uint8_t> big(1 << 20);
        for (auto& b : big) b = static_cast<uint8_t>(rng());
        EXPECT_EQ(digest(big), openssl_digest(md, big)) << "1 MiB";
    }
}

// Every engine this processor has gives the portable code's state for every
// block count, from several starting states.
template <typename Word>
void check_engines_agree() {
    using Hasher = sha2::Hasher<Word>;
    const auto compress = [](sha2::Engine engine, std::array<Word, 8>& state, const uint8_t* data, size_t count) {
        // Chosen at compile time, since the two functions take states of different word types and
        // only one of the calls would compile for a given Word.
        if constexpr (sizeof(Word) == 4)
            sha2::compress256(engine, state, data, count);
        else
            sha2::compress512(engine, state, data, count);
    };
    std::mt19937_64 rng(77);
    // Whole blocks, handed to compress directly, so no padding or buffering is involved and a
    // difference points at the engine itself.
    std::vector<uint8_t> data(Hasher::kBlockSize * 40);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (const auto engine : engines<Hasher>()) {
        // Plain is the reference, and comparing it with itself would prove nothing.
        if (engine == sha2::Engine::Plain) continue;
        // Each count from 0 to 40 is tried, so an engine that works on several blocks at once also
        // meets the leftovers.
        for (size_t count = 0; count <= 40; ++count) {
            std::array<Word, 8> plain;
            // Random starting words instead of the standard ones, as a state in the middle of a
            // message can hold any value.
            for (auto& w : plain) w = static_cast<Word>(rng());
            // Must be copied before the plain engine runs, because compress changes the state in
            // place.
            auto fast = plain;
            compress(sha2::Engine::Plain, plain, data.data(), count);
            compress(engine, fast, data.data(), count);
            EXPECT_EQ(fast, plain) << engine_name(engine) << ", " << count << " blocks";
        }
    }
}

// The word type selects the hash: 32-bit words for SHA-256, 64-bit words for SHA-512.
TEST(Sha2, Sha256EnginesAgree) { check_engines_agree<uint32_t>(); }
TEST(Sha2, Sha512EnginesAgree) { check_engines_agree<uint64_t>(); }
TEST(Sha2, Sha256MatchesOpenSsl) { check_against_openssl<Sha256>(EVP_sha256()); }
TEST(Sha2, Sha512MatchesOpenSsl) { check_against_openssl<Sha512>(EVP_sha512()); }

}  // namespace
