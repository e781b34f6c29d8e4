// The detectors' stereo lag sums: on every vector path each lag's sum has the bits of the plain
// loop over that lag alone, for whole and partial passes of lags and for lags near the data's
// length, and nothing outside the lags asked for is written.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "dsp/simd/lag_products.h"
#include "dsp/simd/vector_path.h"

namespace {

using zel::dsp::simd::VectorPath;

TEST(StereoLagDots, EveryLagHasTheBitsOfItsPlainLoopAndOnlyTheLagsAskedForAreWritten)
{
    struct Case {
        int n, lowLag, highLag;
    };
    // The rumble filter's searches (lags 4..53 of 512 in groups), passes cut short by the last lag
    // asked for, lags so near n that no vector pass fits, and short data.
    const Case cases[] = {{512, 4, 11},    {512, 20, 26}, {512, 4, 53}, {512, 27, 29},
                          {512, 500, 511}, {37, 1, 18},   {9, 2, 8},    {5, 1, 1}};
    std::mt19937 random(7);
    std::normal_distribution<double> normal(0.0, 0.3);
    std::vector<double> l(512), r(512);
    for (std::size_t i = 0; i < l.size(); ++i) {
        // The last quarter decays into signed zeros, as a ring does into silence.
        const bool silent = i >= 384;
        l[i] = silent ? -0.0 : normal(random);
        r[i] = silent ? (i % 2 ? 0.0 : -0.0) : normal(random) * std::exp(-static_cast<double>(i) / 100.0);
    }
    std::vector<VectorPath> paths{VectorPath::sse2};
    if (zel::dsp::simd::processorHasAvx2())
        paths.push_back(VectorPath::avx2);
    for (const VectorPath path : paths) {
        const auto& kernels = zel::dsp::simd::lagKernels(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (path == VectorPath::avx2 ? "avx2" : "sse2") << ", n " << c.n
                                            << ", lags " << c.lowLag << ".." << c.highLag);
            constexpr double untouched = 12345.0;
            std::vector<double> crosses(static_cast<std::size_t>(c.n + 16), untouched);
            kernels.stereoLagDots(l.data(), r.data(), c.n, c.lowLag, c.highLag, crosses.data());
            for (int lag = 0; lag < static_cast<int>(crosses.size()); ++lag) {
                const double got = crosses[static_cast<std::size_t>(lag)];
                if (lag < c.lowLag || lag > c.highLag) {
                    EXPECT_EQ(got, untouched) << "lag " << lag;
                    continue;
                }
                double want = 0.0;
                for (int i = 0; i + lag < c.n; ++i) {
                    const auto at = static_cast<std::size_t>(i), on = static_cast<std::size_t>(i + lag);
                    want += l[at] * l[on] + r[at] * r[on];
                }
                EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "lag " << lag << ": " << got << " vs " << want;
            }
        }
    }
}

TEST(StereoEnergy, EveryPathHasTheBitsOfFourRunningSumsAndTheRestInOrder)
{
    // The rumble filter's head and tail sums, ranges not starting on a multiple of four, shorter
    // than one step of four, and empty.
    const std::pair<int, int> ranges[] = {{0, 461}, {51, 512}, {3, 18}, {5, 7}, {9, 9}};
    std::mt19937 random(11);
    std::normal_distribution<double> normal(0.0, 0.3);
    std::vector<double> l(512), r(512);
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = normal(random) * std::exp(-static_cast<double>(i) / 50.0); // decaying over decades
        r[i] = normal(random);
    }
    std::vector<VectorPath> paths{VectorPath::sse2};
    if (zel::dsp::simd::processorHasAvx2())
        paths.push_back(VectorPath::avx2);
    for (const VectorPath path : paths)
        for (const auto& [from, to] : ranges) {
            SCOPED_TRACE(testing::Message()
                         << (path == VectorPath::avx2 ? "avx2" : "sse2") << ", " << from << ".." << to);
            double lanes[4] = {};
            int i = from;
            for (; i + 4 <= to; i += 4)
                for (int k = 0; k < 4; ++k) {
                    const auto at = static_cast<std::size_t>(i + k);
                    lanes[k] += l[at] * l[at] + r[at] * r[at];
                }
            double want = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
            for (; i < to; ++i) {
                const auto at = static_cast<std::size_t>(i);
                want += l[at] * l[at] + r[at] * r[at];
            }
            const double got = zel::dsp::simd::lagKernels(path).stereoEnergy(l.data(), r.data(), from, to);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " vs " << want;
        }
}

} // namespace
