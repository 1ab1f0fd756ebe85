// The lane-wise min and max of the portable vector types choose as std::min
// and std::max do, bit for bit: the drawing loops that use them must give the
// pixels of the plain code, whatever instructions they compile to.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/base/vec.hpp"

namespace vec_minmax_test {

TEST(VecMinMax, EveryLaneIsStdMinAndMaxBitForBit) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Equal values of either sign, NaNs on either side, the order of the
    // operands both ways round.
    const std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 255.0f, 255.00002f, 0.5f, 1e-40f, -1e-40f,
                                       inf,  -inf,  nan,  -nan, 3.25f, 254.99998f};
    std::vector<float> as, bs;
    for (const float a : values)
        for (const float b : values) as.push_back(a), bs.push_back(b);
    for (size_t i = 0; i < as.size(); i += 4) {
        vec::F4 a{}, b{};
        const size_t lanes = std::min<size_t>(4, as.size() - i);
        for (size_t k = 0; k < lanes; ++k) a[k] = as[i + k], b[k] = bs[i + k];
        const vec::F4 lo = vec::min(a, b), hi = vec::max(a, b);
        for (size_t k = 0; k < lanes; ++k) {
            SCOPED_TRACE(testing::Message() << a[k] << " " << std::bit_cast<uint32_t>(a[k]) << ", " << b[k] << " "
                                            << std::bit_cast<uint32_t>(b[k]));
            const float want_lo = std::min(a[k], b[k]), want_hi = std::max(a[k], b[k]);
            EXPECT_EQ(std::bit_cast<uint32_t>(lo[k]), std::bit_cast<uint32_t>(want_lo));
            EXPECT_EQ(std::bit_cast<uint32_t>(hi[k]), std::bit_cast<uint32_t>(want_hi));
        }
    }
}

}  // namespace vec_minmax_test
