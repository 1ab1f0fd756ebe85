// Coefficients to samples: dequantisation and the accurate integer inverse
// DCT (13-bit constants, 2 extra bits between the passes), then the hand-over
// to upsampling and colour conversion.
#include <algorithm>
#include <cstring>

#include "core/codec/jpeg_decode_state.hpp"
#include "core/codec/jpeg_post.hpp"

namespace jpeg {

namespace {

// One 1-D pass over x0..x7 (x0 the DC term), outputs not yet descaled.
inline void idct_1d(const int64_t x[8], int64_t out[8]) {
    const int64_t z1e = (x[2] + x[6]) * 4433;
    const int64_t e2 = z1e - x[6] * 15137;
    const int64_t e3 = z1e + x[2] * 6270;
    const int64_t e0 = (x[0] + x[4]) * 8192;
    const int64_t e1 = (x[0] - x[4]) * 8192;
    const int64_t a10 = e0 + e3;
    const int64_t a13 = e0 - e3;
    const int64_t a11 = e1 + e2;
    const int64_t a12 = e1 - e2;

    const int64_t o0 = x[7];
    const int64_t o1 = x[5];
    const int64_t o2 = x[3];
    const int64_t o3 = x[1];
    const int64_t z5 = (o0 + o1 + o2 + o3) * 9633;
    const int64_t z1 = -(o0 + o3) * 7373;
    const int64_t z2 = -(o1 + o2) * 20995;
    const int64_t z3 = -(o0 + o2) * 16069 + z5;
    const int64_t z4 = -(o1 + o3) * 3196 + z5;
    const int64_t b0 = o0 * 2446 + z1 + z3;
    const int64_t b1 = o1 * 16819 + z2 + z4;
    const int64_t b2 = o2 * 25172 + z2 + z3;
    const int64_t b3 = o3 * 12299 + z1 + z4;

    out[0] = a10 + b3;
    out[1] = a11 + b2;
    out[2] = a12 + b1;
    out[3] = a13 + b0;
    out[4] = a13 - b0;
    out[5] = a12 - b1;
    out[6] = a11 - b2;
    out[7] = a10 - b3;
}

inline uint8_t to_sample(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

bool ac_all_zero(const int16_t* coef) {
    uint64_t w[16];
    std::memcpy(w, coef, sizeof w);
    uint64_t any = w[0] & ~uint64_t{0xFFFF};  // coefficient 0 is the low half-word
    for (int i = 1; i < 16; ++i) any |= w[i];
    return any == 0;
}

void idct_block(const int16_t* coef, const QuantTable& q, uint8_t* out, size_t stride) {
    if (ac_all_zero(coef)) {
        // Both passes take their all-zero shortcuts: one value for the block.
        const int64_t dc = int64_t{coef[0]} * q[0] * 4;
        const uint8_t v = to_sample(((dc + 16) >> 5) + 128);
        for (int r = 0; r < 8; ++r) std::memset(out + r * stride, v, 8);
        return;
    }
    int64_t ws[64];
    for (int c = 0; c < 8; ++c) {
        // A zero coefficient dequantises to zero, so the shortcut can be taken
        // on the coefficients alone (a zero table value gives the same result
        // through the full butterfly).
        if ((coef[8 + c] | coef[16 + c] | coef[24 + c] | coef[32 + c] | coef[40 + c] | coef[48 + c] |
             coef[56 + c]) == 0) {
            const int64_t dc = int64_t{coef[c]} * q[static_cast<size_t>(c)] * 4;
            for (int r = 0; r < 8; ++r) ws[r * 8 + c] = dc;
            continue;
        }
        int64_t x[8];
        for (int r = 0; r < 8; ++r) x[r] = int64_t{coef[r * 8 + c]} * q[static_cast<size_t>(r * 8 + c)];
        int64_t o[8];
        idct_1d(x, o);
        for (int r = 0; r < 8; ++r) ws[r * 8 + c] = (o[r] + 1024) >> 11;
    }
    for (int r = 0; r < 8; ++r) {
        int64_t* v = ws + r * 8;
        uint8_t* dst = out + r * stride;
        if ((v[1] | v[2] | v[3] | v[4] | v[5] | v[6] | v[7]) == 0) {
            std::memset(dst, to_sample(((v[0] + 16) >> 5) + 128), 8);
            continue;
        }
        v[0] += 16;
        int64_t o[8];
        idct_1d(v, o);
        for (int i = 0; i < 8; ++i) dst[i] = to_sample((o[i] >> 18) + 128);
    }
}

jpeg_post::ColorKind color_kind(const Decoder& d) {
    using jpeg_post::ColorKind;
    const auto& comps = d.frame->components;
    if (comps.size() == 1) return ColorKind::Grey;
    if (comps.size() == 4) return d.adobe && d.adobe_transform == 2 ? ColorKind::Ycck : ColorKind::Cmyk;
    if (d.adobe) return d.adobe_transform == 0 ? ColorKind::Rgb : ColorKind::YCbCr;
    if (d.jfif) return ColorKind::YCbCr;
    const std::vector<uint8_t> rgb = {'R', 'G', 'B'};
    return component_ids(comps) == rgb ? ColorKind::Rgb : ColorKind::YCbCr;
}

}  // namespace

Result<Image> finish_decode(const Decoder& d) {
    const JpegFrame& f = *d.frame;
    std::vector<jpeg_post::ComponentPlane> planes;
    planes.reserve(f.components.size());
    for (const FrameComponent& c : f.components) {
        if (!d.quant_tables[c.quant_table]) return fail("missing quant table");
    }
    for (const FrameComponent& c : f.components) {
        const QuantTable& q = *d.quant_tables[c.quant_table];
        jpeg_post::ComponentPlane& p = planes.emplace_back();
        p.stride = size_t{c.blocks_per_line} * 8;
        p.h = c.h;
        p.v = c.v;
        p.h_max = f.h_max;
        p.v_max = f.v_max;
        p.width = (f.width * c.h + f.h_max - 1) / f.h_max;
        p.height = (f.height * c.v + f.v_max - 1) / f.v_max;
        // The triangle filters serve the factor-2 cases alone (2:1 across,
        // down, or both); against a factor-4 maximum on the other axis, say
        // 4:1:0 chroma, every sample is repeated instead.
        const bool half_across = 2 * c.h == f.h_max, full_across = c.h == f.h_max;
        const bool half_down = 2 * c.v == f.v_max, full_down = c.v == f.v_max;
        p.h_double = half_across && (full_down || half_down);
        p.v_double = half_down && (full_across || half_across);
        // Only the coded blocks are transformed; the upsampler never reads past them.
        p.make_block_row = [&c, &q](uint32_t r, uint8_t* dst, size_t stride) {
            if (r >= c.blocks_down) return;
            for (uint32_t col = 0; col < c.blocks_across; ++col) idct_block(c.block(r, col), q, dst + col * 8, stride);
        };
    }
    return jpeg_post::convert_planes(planes, color_kind(d), f.width, f.height);
}

}  // namespace jpeg
