/*
 * Tests the inflate decoder with hand-built bit streams that aim at one edge case or failure text
 * apiece, with streams from zlib and from the project's own compressor, and against a reference
 * decoder that must give the same results. Bits assembles the crafted streams, dynamic_header uses
 * it for the front of a dynamic block, and zlib_stream adds header and checksum. inflate_error and
 * outcome turn a result into one string, so success and failure are compared alike. The random
 * generators have fixed seeds, so a failing case comes back on the next run.
 */
#include "core/codec/inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <random>

#include "core/codec/deflate.hpp"
#include "tests/codec/codec_samples.hpp"
#include "tests/codec/inflate_reference.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
namespace di = codec::deflate_inflate;

// Writes deflate bits for crafted streams: plain values least significant bit
// first, Huffman codes most significant bit first.
struct Bits {
    Bytes out;
    uint32_t nbits = 0;
    // Takes v from its lowest bit up and opens a new byte whenever nbits reaches a multiple of 8.
    // put(1, 1).put(2, 2) writes the bits 1, 0, 1 and leaves the byte 0x05.
    Bits& put(uint32_t v, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i, ++nbits) {
            if (nbits % 8 == 0) out.push_back(0);
            out.back() |= static_cast<uint8_t>(((v >> i) & 1) << (nbits % 8));
        }
        return *this;
    }
    Bits& code(uint32_t c, uint32_t len) {
        for (uint32_t i = len; i-- > 0;) put((c >> i) & 1, 1);
        return *this;
    }
    // A symbol of the fixed literal/length code.
    Bits& fixed(uint32_t sym) {
        // Takes symbols 0 to 287. 'a' is 97 and becomes the 8-bit code 0x30 + 97 = 0x91; the
        // end-of-block symbol 256 becomes seven zero bits.
        if (sym < 144) return code(0x30 + sym, 8);
        if (sym < 256) return code(0x190 + sym - 144, 9);
        if (sym < 280) return code(sym - 256, 7);
        return code(0xC0 + sym - 280, 8);
    }
};

// A zlib stream around deflate data, with the trailer of `content`.
Bytes zlib_stream(const Bytes& deflate_data, const Bytes& content) {
    Bytes s = {0x78, 0x9C};
    s.insert(s.end(), deflate_data.begin(), deflate_data.end());
    // The checksum goes out high byte first, unlike the deflate bits before it. Tests that expect
    // a deflate failure can pass empty content, since decoding stops before the checksum matters.
    const uint32_t a = codec::deflate::adler32(content);
    for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(a >> (8 * k)));
    return s;
}

// A dynamic block header: the code-length code from cl_lengths, then items
// (code-length symbol, extra value).
Bits dynamic_header(uint32_t hlit, uint32_t hdist, const std::array<uint8_t, 19>& cl_lengths,
                    const std::vector<std::pair<uint32_t, uint32_t>>& items, bool final = true) {
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    Bits b;
    // The counts are stored less their minimum: hlit 258 goes out as 1, hdist 1 as 0, and 15 means
    // 15 + 4 = 19, so the whole of kOrder follows. hlit below 257 or hdist below 1 would wrap.
    b.put(final ? 1 : 0, 1).put(2, 2).put(hlit - 257, 5).put(hdist - 1, 5).put(15, 4);
    for (const uint8_t s : kOrder) b.put(cl_lengths[s], 3);
    const std::vector<uint16_t> codes = codec::deflate::assign_canonical_codes(cl_lengths);
    for (const auto& [sym, extra] : items) {
        b.put(codes[sym], cl_lengths[sym]);  // already bit-reversed
        // The extra value is what the stream holds, before the decoder adds its base: {18, 86}
        // stands for 86 + 11 = 97 zeros. Symbols 0 to 15 ignore it.
        if (sym == 16) b.put(extra, 2);
        if (sym == 17) b.put(extra, 3);
        if (sym == 18) b.put(extra, 7);
    }
    return b;
}

// Success becomes "ok", so a stream accepted against expectation shows up as an ordinary string
// mismatch.
std::string inflate_error(const Bytes& stream, size_t max = 1 << 20) {
    auto r = di::inflate_zlib(stream, max);
    return r ? std::string("ok") : r.error();
}

TEST(Inflate, DecodesTheEdgeCaseStreams) {
    struct Case {
        const char* name;
        Bytes stream;
        Bytes want;
    };
    Bytes run(259, 'x');
    // One literal, then length symbol 285 (258, no extra bits) and distance code 0 (distance 1),
    // so the match copies bytes it has just written itself: 1 + 258 = 259.
    const Bytes run_data = Bits().put(1, 1).put(1, 2).fixed('x').fixed(285).code(0, 5).fixed(256).out;
    // The first byte holds the 3 header bits of a non-final stored block and the padding to the
    // byte boundary. The last two hold final bit 1, type 1 and the seven zero bits of
    // end-of-block.
    const Bytes stored_empty = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00};  // LEN 0, then a final fixed block
    // The checksum has to be looked for where the deflate data ends; taken from the end of the
    // buffer, it would include the three extra bytes.
    Bytes trailing = zlib_stream(Bits().put(1, 1).put(1, 2).fixed('q').fixed(256).out, {'q'});
    trailing.insert(trailing.end(), {1, 2, 3});
    const Case cases[] = {
        {"empty", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, {}},
        {"run of 258 at distance 1", zlib_stream(run_data, run), run},
        {"stored block of length 0", zlib_stream(stored_empty, {}), {}},
        {"bytes after the checksum", trailing, {'q'}},
    };
    for (const Case& c : cases) {
        auto r = di::inflate_zlib(c.stream, 1000);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.want) << c.name;
    }
}

TEST(Inflate, OutputBoundIsExact) {
    const Bytes in(5000, 'z');
    const Bytes z = codec::deflate::compress_zlib(in);
    EXPECT_TRUE(di::inflate_zlib(z, 5000));
    EXPECT_EQ(inflate_error(z, 4999), "deflate: output too large");
    EXPECT_EQ(inflate_error(z, 0), "deflate: output too large");
    // Literals and stored bytes meet the same bound.
    Bytes random(3000);
    std::mt19937 rng(3);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    const Bytes stored = codec::deflate::compress_zlib(random);
    EXPECT_TRUE(di::inflate_zlib(stored, 3000));
    EXPECT_EQ(inflate_error(stored, 2999), "deflate: output too large");
    // The bound of 1 has room for 'a', so the second literal is the one that fails.
    EXPECT_EQ(inflate_error(zlib_stream(Bits().put(1, 1).put(1, 2).fixed('a').fixed('b').fixed(256).out, {'a', 'b'}), 1),
              "deflate: output too large");
}

TEST(Inflate, DynamicBlockWithoutDistanceCodes) {
    // Literal/length code: 'a' (1 bit), 256 and 257 (2 bits); no distance code.
    std::array<uint8_t, 19> cl{};
    cl[0] = 2;
    cl[1] = 2;
    cl[2] = 2;
    cl[18] = 2;
    // In symbol order: 97 zeros, length 1 for 'a', 138 + 20 zeros for 98 to 255, length 2 for 256
    // and 257, then 0 for the single distance symbol. That makes 258 + 1 lengths, as the header
    // announces. The second run of zeros needs two items because one covers at most 138.
    const std::vector<std::pair<uint32_t, uint32_t>> items = {
        {18, 97 - 11}, {1, 0}, {18, 138 - 11}, {18, 158 - 138 - 11}, {2, 0}, {2, 0}, {0, 0}};
    // The canonical codes come out as 0 for 'a', 10 for 256 and 11 for 257 in binary, which the
    // code calls below write.
    Bits ok = dynamic_header(258, 1, cl, items);
    ok.code(0, 1).code(0, 1).code(2, 2);  // a a end
    auto r = di::inflate_zlib(zlib_stream(ok.out, {'a', 'a'}), 10);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Bytes{'a', 'a'}));

    // A block may lack distance codes as long as no match asks for one. Here symbol 257 does, and
    // no bit pattern can decode.
    Bits bad = dynamic_header(258, 1, cl, items);
    bad.code(0, 1).code(3, 2).code(0, 1);  // a, length 3, then a distance
    EXPECT_EQ(inflate_error(zlib_stream(bad.out, {})), "deflate: invalid code");
}

TEST(Inflate, EveryFailureHasItsText) {
    std::array<uint8_t, 19> cl16{};  // symbols 0 and 16 and 18 of the code-length code
    // Lengths 2, 2 and 1 fill the code exactly, 1/4 + 1/4 + 1/2 = 1, so its table builds and the
    // failure comes from the items sent with it.
    cl16[0] = 2;
    cl16[16] = 2;
    cl16[18] = 1;
    std::array<uint8_t, 19> over{};
    over[0] = over[1] = over[2] = 1;

    struct Case {
        const char* want;
        Bytes stream;
        size_t max = 1 << 20;
    };
    const Bytes fixed_abcd = Bits().put(0, 1).put(1, 2).fixed('a').fixed('b').fixed('c').fixed('d').fixed(256).out;
    // The block takes 3 + 4 * 8 + 7 = 42 bits in 6 bytes. Without the last byte 40 remain: the
    // four literals are whole, and the end-of-block code lacks its last 2 bits.
    Bytes truncated = {0x78, 0x9C};
    truncated.insert(truncated.end(), fixed_abcd.begin(), fixed_abcd.end() - 1);
    // 0x8898 and 0x78BB are multiples of 31, so the header check passes and the window size or the
    // dictionary bit is what fails; 0x799C is not, which shows that the method is tested first.
    // The table sizes are 257 + 30 = 287 and 1 + 30 = 31, one too many in both cases. Two items of
    // 138 zeros make 276, past the 258 lengths announced, while 138 + 120 fit exactly but leave
    // symbol 256 without a code.
    const Case cases[] = {
        {"zlib: too short", {0x78, 0x9C, 0x03, 0x00, 0x00}},
        {"zlib: bad method", {0x79, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"zlib: bad method", {0x88, 0x98, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"zlib: bad header check", {0x78, 0x9D, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"zlib: preset dictionary", {0x78, 0xBB, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"zlib: missing checksum", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00}},
        {"zlib: checksum mismatch", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02}},
        {"deflate: bad block type", {0x78, 0x9C, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"deflate: truncated stored block", {0x78, 0x9C, 0x01, 0x05, 0x00, 0xFA}},
        {"deflate: truncated stored block", {0x78, 0x9C, 0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}},
        {"deflate: stored length mismatch", {0x78, 0x9C, 0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'}},
        {"deflate: bad table sizes", zlib_stream(Bits().put(1, 1).put(2, 2).put(30, 5).put(0, 5).put(0, 4).put(0, 32).out, {})},
        {"deflate: bad table sizes", zlib_stream(Bits().put(1, 1).put(2, 2).put(0, 5).put(30, 5).put(0, 4).put(0, 32).out, {})},
        {"deflate: repeat with no previous length", zlib_stream(dynamic_header(257, 1, cl16, {{16, 0}}).put(0, 16).out, {})},
        {"deflate: code lengths overflow",
         zlib_stream(dynamic_header(257, 1, cl16, {{18, 127}, {18, 127}}).put(0, 16).out, {})},
        {"deflate: no end-of-block code",
         zlib_stream(dynamic_header(257, 1, cl16, {{18, 127}, {18, 120 - 11}}).put(0, 16).out, {})},
        {"deflate: oversubscribed code", zlib_stream(dynamic_header(257, 1, over, {}).put(0, 16).out, {})},
        {"deflate: invalid code", zlib_stream(Bits().put(1, 1).put(1, 2).fixed('a').fixed(257).code(30, 5).fixed(256).out, {})},
        {"deflate: bad length code", zlib_stream(Bits().put(1, 1).put(1, 2).fixed(286).fixed(256).out, {})},
        {"deflate: distance too far back", zlib_stream(Bits().put(1, 1).put(1, 2).fixed('a').fixed(257).code(1, 5).fixed(256).out, {})},
        {"deflate: output too large", zlib_stream(Bits().put(1, 1).put(1, 2).fixed('a').fixed('b').fixed(256).out, {'a', 'b'}), 1},
        // A non-final block cut off: past the end, zero bits read as end-of-block.
        {"deflate: truncated", truncated},
    };
    for (const Case& c : cases) EXPECT_EQ(inflate_error(c.stream, c.max), c.want) << c.want;
}

TEST(Inflate, FailuresOnlyReachableThroughTheParts) {
    // Lengths in a stream are sent as code-length symbols 0 to 15 or as repeats, so a length of 16
    // takes a direct call.
    EXPECT_EQ(di::build_table(Bytes{16, 1}).error(), "deflate: bad code length");
    EXPECT_EQ(di::build_table(Bytes{1, 1, 1}).error(), "deflate: oversubscribed code");

    // An empty code decodes nothing.
    const auto empty = di::build_table(Bytes{0, 0, 0});
    ASSERT_TRUE(empty);
    const Bytes zeros(8, 0);
    di::BitReader zr(zeros);
    EXPECT_EQ(di::decode_symbol(*empty, zr).error(), "deflate: invalid code");

    // A distance code of 32 symbols lets the block decoder see codes 30 and 31.
    Bytes lit(288);
    for (int i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    const auto lit_table = di::build_table(lit, di::Alphabet::LiteralLength);
    // 32 codes of 5 bits fill the code, so 31 decodes to a symbol and the check of the symbol's
    // value is reached. In a whole fixed block, code 30 already fails as "deflate: invalid code",
    // as the test above expects.
    const auto dist_table = di::build_table(Bytes(32, 5), di::Alphabet::Distance);
    ASSERT_TRUE(lit_table && dist_table);
    // inflate_block starts behind the block header, so the data opens with the first symbol.
    const Bytes data = Bits().fixed('a').fixed(257).code(31, 5).fixed(256).put(0, 32).out;
    di::BitReader br(data);
    di::Output out;
    EXPECT_EQ(di::inflate_block(br, out, *lit_table, *dist_table, 100).error(), "deflate: bad distance code");
}

// The system zlib's streams at every level and strategy inflate to the input.
TEST(Inflate, ReadsWhatTheSystemZlibWrites) {
    for (const auto& [name, in] : codec_samples::corpus()) {
        for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
            for (const int level : {0, 1, 6, 9}) {
                z_stream zs{};
                ASSERT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
                // deflateBound leaves room for the whole stream in one Z_FINISH call, which is why
                // Z_STREAM_END is demanded below.
                Bytes z(deflateBound(&zs, in.size()));
                zs.next_in = const_cast<Bytef*>(in.data());
                zs.avail_in = static_cast<uInt>(in.size());
                zs.next_out = z.data();
                zs.avail_out = static_cast<uInt>(z.size());
                ASSERT_EQ(::deflate(&zs, Z_FINISH), Z_STREAM_END);
                // Without this the unused room up to the bound would follow the checksum as stray
                // bytes.
                z.resize(zs.total_out);
                deflateEnd(&zs);
                auto r = di::inflate_zlib(z, in.size());
                ASSERT_TRUE(r) << name << " level " << level << ": " << r.error();
                EXPECT_EQ(*r, in) << name << " level " << level << " strategy " << strategy;
            }
        }
        auto ours = di::inflate_zlib(codec::deflate::compress_zlib(in), in.size());
        ASSERT_TRUE(ours) << name;
        EXPECT_EQ(*ours, in) << name;
    }
}

// zlib's streams of `in` at the given level and strategy.
Bytes zlib_compress(const Bytes& in, int level, int strategy) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 9, strategy) != Z_OK) return {};
    Bytes z(deflateBound(&zs, in.size()));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = z.data();
    zs.avail_out = static_cast<uInt>(z.size());
    ::deflate(&zs, Z_FINISH);
    z.resize(zs.total_out);
    deflateEnd(&zs);
    return z;
}

// Inputs whose streams reach every corner of the decoder: repeats of every
// period from 1 to 40 and of every length, and symbols so skewed that their
// codes run to 15 bits, literal/length and distance codes alike.
std::vector<std::pair<std::string, Bytes>> decoder_inputs() {
    std::mt19937 rng(9);
    std::vector<std::pair<std::string, Bytes>> c;
    Bytes periods;
    while (periods.size() < 120000) {
        const uint32_t period = 1 + rng() % 40;
        const size_t len = 3 + rng() % 300;
        for (uint32_t i = 0; i < period; ++i) periods.push_back(static_cast<uint8_t>(rng()));
        // The source is worked out again after each push, so a run longer than the period goes on
        // to repeat bytes it has added.
        for (size_t i = 0; i < len; ++i) periods.push_back(periods[periods.size() - period]);
    }
    c.emplace_back("repeats of every period", periods);
    Bytes skewed;
    while (skewed.size() < 150000) {
        // Literal k about 2^-k of the time; runs at distance 1 mostly, far ones rarely.
        const uint32_t r = rng();
        // The set bit caps the count of trailing zeros at 16, so the literals are 0, 7, 14 and so
        // on up to 112; r = 8 gives 21.
        skewed.push_back(static_cast<uint8_t>(std::countr_zero(r | 0x10000u) * 7));
        if (r % 16 == 0) {
            // Both remainders are taken before 1 is added, so the distance reaches neither before
            // the start of the data nor past the 32768 that deflate can express.
            const size_t back = std::countr_zero(rng() | 0x8000u) == 0 ? 1 + rng() % skewed.size() % 32768 : 1;
            const size_t len = 3 + std::countr_zero(rng() | 0x80u) * 30;
            for (size_t i = 0; i < len; ++i) skewed.push_back(skewed[skewed.size() - back]);
        }
    }
    c.emplace_back("skewed symbols", skewed);
    for (auto& e : codec_samples::corpus()) c.push_back(std::move(e));
    return c;
}

std::string outcome(const Result<Bytes>& r) {
    // Length and checksum stand in for the bytes, so a mismatch prints a short line and not a
    // whole buffer.
    return r ? "ok " + std::to_string(r->size()) + " bytes, adler " + std::to_string(codec::deflate::adler32(*r))
             : r.error();
}

// The decoder's two levels of table find the same symbol, take the same
// bits and reject the same patterns as one flat table indexed by all 15, for
// complete and incomplete codes with codes of every length.
TEST(Inflate, TwoLevelTablesDecodeLikeOneFlatTable) {
    std::mt19937 rng(5);
    int oversubscribed = 0, incomplete = 0, long_codes = 0;
    for (int round = 0; round < 300; ++round) {
        // Complete codes from skewed counts; then some symbols dropped
        // (incomplete), or one length shortened (oversubscribed).
        const size_t n = 2 + rng() % 300;
        std::vector<uint32_t> counts(n);
        // A quarter of the symbols go unused. The others get 1 plus a random number of 0 to 23
        // bits, a spread wide enough to call for long codes.
        for (auto& c : counts) c = rng() % 4 == 0 ? 0 : 1 + (rng() & ((1u << (rng() % 24)) - 1));
        Bytes lengths = codec::deflate::limited_code_lengths(counts, 15);
        if (round % 3 == 1) {
            for (auto& l : lengths) l = rng() % 4 == 0 ? 0 : l;
        } else if (round % 3 == 2) {
            // In a complete code the shares 2^-length add up to 1. Shortening one length from 3 to
            // 2 adds 1/8, so a single change oversubscribes it.
            for (auto& l : lengths)
                if (l > 1) {
                    --l;
                    break;
                }
        }
        const auto flat = inflate_reference::build_table(lengths);
        const auto ours = di::build_table(lengths);
        ASSERT_EQ(flat.has_value(), ours.has_value()) << round;
        if (!flat) {
            EXPECT_EQ(flat.error(), ours.error());
            ++oversubscribed;
            continue;
        }
        incomplete += round % 3 == 1;
        long_codes += *std::max_element(lengths.begin(), lengths.end()) > 11;
        const auto ref_table = inflate_reference::build_table(lengths);
        const auto table = di::build_table(lengths);
        ASSERT_TRUE(ref_table && table);
        for (uint32_t pattern = 0; pattern < (1u << 15); pattern += 1 + rng() % 7) {
            // The first bits read are the low ones of the first byte. The zeros behind them give
            // both readers more input than the 15 bits a code can take.
            const Bytes data = {static_cast<uint8_t>(pattern), static_cast<uint8_t>(pattern >> 8), 0, 0,
                                0, 0, 0, 0};
            inflate_reference::BitReader rb(data);
            di::BitReader ob(data);
            const auto want = inflate_reference::decode_symbol(*ref_table, rb);
            const auto got = di::decode_symbol(*table, ob);
            ASSERT_EQ(want.has_value(), got.has_value()) << round << " pattern " << pattern;
            if (want) {
                ASSERT_EQ(*want, *got) << round << " pattern " << pattern;
                // The right symbol with the wrong length would put the next decode out of step, so
                // the bits taken are compared too.
                ASSERT_EQ(rb.consumed_bits(), ob.consumed_bits()) << round << " pattern " << pattern;
            }
        }
    }
    // Makes sure the random rounds met their aim. Dropping symbols and shortening a length get 100
    // rounds each, of which more than half must give a usable table or an oversubscribed code
    // respectively.
    EXPECT_GT(oversubscribed, 50);
    EXPECT_GT(incomplete, 50);
    EXPECT_GT(long_codes, 50);
}

// Good streams of every kind and level, and the same streams cut short,
// with bits flipped and with too small a bound, give what the first, plain
// decoder gives: the same bytes or the same failure text.
TEST(Inflate, FastDecoderAgreesWithThePlainOneOnGoodAndDamagedStreams) {
    std::mt19937 rng(11);
    for (const auto& [name, in] : decoder_inputs()) {
        std::vector<Bytes> streams = {codec::deflate::compress_zlib(in)};
        for (const int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
            streams.push_back(zlib_compress(in, 9, strategy));
        for (const Bytes& z : streams) {
            // The input has to come back first; otherwise two decoders failing alike would pass as
            // agreement.
            auto good = di::inflate_zlib(z, in.size());
            ASSERT_TRUE(good) << name << ": " << good.error();
            ASSERT_TRUE(*good == in) << name;
            const auto same = [&](const Bytes& stream, size_t max, const std::string& what) {
                const std::string want = outcome(inflate_reference::inflate_zlib(stream, max));
                const std::string got = outcome(di::inflate_zlib(stream, max));
                ASSERT_EQ(got, want) << name << ", " << what;
            };
            // The min keeps the subtraction from wrapping on short inputs: 100 bytes give the
            // bounds 1100, 99, 0 and 50. 259 is one more than the longest match.
            for (const size_t max : {in.size() + 1000, in.size() - std::min<size_t>(in.size(), 1),
                                     in.size() - std::min<size_t>(in.size(), 259), in.size() / 2})
                same(z, max, "bound " + std::to_string(max));
        }
        // Damage is tried on the stream of the first 24 KiB, where each
        // decode is short: cut anywhere, a bit flipped anywhere.
        const Bytes head(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(in.size(), 24576)));
        for (const Bytes& z : {codec::deflate::compress_zlib(head), zlib_compress(head, 9, Z_DEFAULT_STRATEGY)}) {
            // The bound is the undamaged size, so damage that makes a stream yield more must end
            // in the same failure in both decoders.
            const auto same = [&](const Bytes& stream, const std::string& what) {
                const std::string want = outcome(inflate_reference::inflate_zlib(stream, head.size()));
                const std::string got = outcome(di::inflate_zlib(stream, head.size()));
                ASSERT_EQ(got, want) << name << ", " << what;
            };
            for (int i = 0; i < 30; ++i) {
                // Lengths run from 0 to one less than the stream, so at least one byte is lost, at
                // times from the checksum alone.
                Bytes cut(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(rng() % z.size()));
                same(cut, "cut at " + std::to_string(cut.size()));
            }
            for (int i = 0; i < 100; ++i) {
                Bytes flipped = z;
                const size_t at = rng() % z.size();
                flipped[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                same(flipped, "bit flipped at byte " + std::to_string(at));
            }
        }
    }
}

}  // namespace
