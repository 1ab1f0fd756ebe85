#include "core/codec/deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>
#include <random>
#include <string>

#include "core/base/cpu.hpp"
#include "tests/codec/codec_samples.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes zlib_uncompress(const Bytes& z, size_t size) {
    Bytes out(size + 1);
    uLongf len = out.size();
    const int rc = uncompress(out.data(), &len, z.data(), z.size());
    EXPECT_EQ(rc, Z_OK);
    out.resize(len);
    return out;
}

TEST(Deflate, ReproducesTheReferenceStreams) {
    struct Case {
        Bytes input;
        Bytes want;
    };
    const Case cases[] = {
        {{}, {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {bytes_of("a"), {0x78, 0x9C, 0x4B, 0x04, 0x00, 0x00, 0x62, 0x00, 0x62}},
        {bytes_of("aaaaaaaaaa"), {0x78, 0x9C, 0x4B, 0x84, 0x03, 0x00, 0x14, 0xE1, 0x03, 0xCB}},
        {{0x00, 0x11, 0x22, 0x33}, {0x78, 0x9C, 0x63, 0x10, 0x54, 0x32, 0x06, 0x00, 0x00, 0xAE, 0x00, 0x67}},
    };
    for (const Case& c : cases) EXPECT_EQ(codec::deflate::compress_zlib(c.input), c.want);
}

TEST(Deflate, StoresInputWithoutRepeats) {
    Bytes in(256);
    std::iota(in.begin(), in.end(), 0);
    const Bytes z = codec::deflate::compress_zlib(in);
    ASSERT_EQ(z.size(), 267u);
    const Bytes head = {0x78, 0x9C, 0x01, 0x00, 0x01, 0xFF, 0xFE};
    EXPECT_EQ(Bytes(z.begin(), z.begin() + 7), head);
    EXPECT_EQ(Bytes(z.begin() + 7, z.begin() + 263), in);
    const uint32_t a = codec::deflate::adler32(in);
    EXPECT_EQ(Bytes(z.end() - 4, z.end()), (Bytes{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}));
}

TEST(Deflate, ThousandEqualBytesAreOneFixedBlockOfFiveTokens) {
    // Literal a, three matches of 258 and one of 225 at distance 1 under the
    // fixed code: 3 + 8 + 3 * (8 + 5) + (8 + 5 + 5) + 7 bits = 75 bits.
    const Bytes in(1000, 'a');
    const Bytes z = codec::deflate::compress_zlib(in);
    EXPECT_EQ(z.size(), 2u + 10u + 4u);
    EXPECT_EQ(z[2] & 7, 3);  // final, fixed
    EXPECT_EQ(zlib_uncompress(z, in.size()), in);
}

// Every vector path gives zlib's sums: lengths around the vector widths and
// the 5552-byte reduction interval, starting at odd addresses, all-0xFF bytes
// (the largest sums) and sums continued from a non-initial value.
TEST(Deflate, Adler32MatchesZlib) {
    std::mt19937 rng(1);
    Bytes random(200000 + 64), ones(200000 + 64, 0xFF);
    for (auto& x : random) x = static_cast<uint8_t>(rng() % 4 == 0 ? 255 : rng());
    const cpu::Isa before = cpu::current_isa();
    for (const cpu::Isa isa : {cpu::Isa::Plain, cpu::Isa::Baseline, cpu::Isa::Avx2, cpu::Isa::Avx512}) {
        if (!cpu::isa_available(isa)) continue;
        cpu::use_isa(isa);
        for (const Bytes* b : {&random, &ones}) {
            for (const size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{31}, size_t{33}, size_t{4095},
                                   size_t{4097}, size_t{5551}, size_t{5552}, size_t{5553}, size_t{11104},
                                   size_t{100000}, size_t{200000}}) {
                for (const size_t at : {size_t{0}, size_t{1}, size_t{7}}) {
                    const std::span<const uint8_t> s(b->data() + at, n);
                    EXPECT_EQ(codec::deflate::adler32(s), ::adler32(1, s.data(), s.size()))
                        << n << " at " << at << " " << cpu::isa_name(isa);
                    const uint32_t mid = ::adler32(1, b->data(), 999);
                    EXPECT_EQ(codec::deflate::adler32(s, mid), ::adler32(mid, s.data(), s.size()))
                        << n << " at " << at << " " << cpu::isa_name(isa);
                }
            }
        }
    }
    cpu::use_isa(before);
}

// Round trips through the system zlib over inputs that exercise every kind of
// block and the block boundaries.
TEST(Deflate, SystemZlibInflatesEverythingWeWrite) {
    for (const auto& [name, in] : codec_samples::corpus()) {
        const Bytes z = codec::deflate::compress_zlib(in);
        EXPECT_EQ(zlib_uncompress(z, in.size()), in) << name;
    }
}

}  // namespace

namespace {

TEST(Deflate, InputEndingWithAFullBlockGetsAnEmptyFinalBlock) {
    const std::vector<uint8_t> in = codec_samples::no_repeats();
    const std::vector<uint8_t> z = codec::deflate::compress_zlib(in);
    // Header, stored block of 32768 bytes (not final), then a fixed final block
    // holding only the end-of-block code, then the checksum.
    ASSERT_EQ(z.size(), 2u + 5u + 32768u + 2u + 4u);
    EXPECT_EQ(z[2], 0x00);
    EXPECT_EQ(z[3], 0x00);
    EXPECT_EQ(z[4], 0x80);
    EXPECT_EQ(z[5], 0xFF);
    EXPECT_EQ(z[6], 0x7F);
    EXPECT_EQ(z[7 + 32768], 0x03);
    EXPECT_EQ(z[8 + 32768], 0x00);
}

}  // namespace

namespace {

// The compressor's output is part of every file we write: these sizes and
// CRC-32s were taken from the plain, unoptimised form of the algorithm, so a
// faster match finder must keep them.
TEST(Deflate, OutputStaysByteForByte) {
    struct Golden {
        const char* name;
        size_t size;
        uint32_t crc;
    };
    const Golden golden[] = {
        {"empty", 8, 0xC36C0B3C},
        {"one byte", 9, 0x8ED482F3},
        {"two bytes", 10, 0x5ADB121D},
        {"random 1000", 1011, 0xB06AFCCE},
        {"random over 64 KiB", 200041, 0x427C3460},
        {"exactly one block of literals", 32781, 0x3E92E735},
        {"more than 32768 tokens", 65186, 0x85F46354},
        {"long run", 314, 0xECF8C33B},
        {"mixed", 70583, 0x29E75E3C},
        {"screenshot rows", 17866, 0x635E6352},
        {"photo rows", 115361, 0x97A7FC47},
    };
    const auto corpus = codec_samples::corpus();
    ASSERT_EQ(corpus.size(), std::size(golden));
    for (size_t i = 0; i < corpus.size(); ++i) {
        ASSERT_EQ(corpus[i].first, golden[i].name);
        const std::vector<uint8_t> z = codec::deflate::compress_zlib(corpus[i].second);
        EXPECT_EQ(z.size(), golden[i].size) << golden[i].name;
        EXPECT_EQ(::crc32(0, z.data(), static_cast<uInt>(z.size())), golden[i].crc) << golden[i].name;
    }
}

}  // namespace
