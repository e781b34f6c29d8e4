// The engine gives the same bits on every vector path the processor offers: the baseline (SSE2)
// kernels and, where the processor has it, the AVX2 ones, at each rate, in mono and stereo, at the
// knob positions that switch stages on and off, in bypass, and across a knob move.

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/engine_frame.h"
#include "dsp/low_band_inverse.h"
#include "dsp/simd/attenuator_kernels.h"
#include "dsp/simd/vector_path.h"
#include "tests/dsp/engine_signals.h"

namespace zel::dsp {
namespace {

struct Case {
    double rate;
    int channels;
    double amount; // normalised; the second half of the run moves to `later`
    double later;
    bool bypass;
};

std::vector<float> render(const Case& c, bool baselineOnly)
{
    simd::useBaselineOnlyForTests(baselineOnly);
    EngineFrame frame;
    const bool prepared = frame.prepare(c.rate, 512, c.channels);
    simd::useBaselineOnlyForTests(false);
    if (!prepared)
        return {};
    const auto length = static_cast<std::size_t>(2.5 * c.rate);
    std::vector<double> left = signals::whiteNoise(length, 0.02, 5), right = signals::whiteNoise(length, 0.02, 6);
    signals::addVoicedBurst(left, c.rate, length / 5, length / 3, 0.4, 140.0);
    signals::addVoicedBurst(right, c.rate, length / 5, length / 3, 0.3, 140.0);
    std::vector<float> l(left.begin(), left.end()), r(right.begin(), right.end());
    std::vector<float> outL(length), outR(length);
    for (std::size_t p = 0; p < length; p += 512) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(512, length - p));
        const float* in[2] = {l.data() + p, r.data() + p};
        float* out[2] = {outL.data() + p, outR.data() + p};
        frame.process32(in, out, n, p < length / 2 ? c.amount : c.later, c.bypass);
    }
    outL.insert(outL.end(), outR.begin(), outR.end());
    return outL;
}

TEST(VectorPaths, EveryPathGivesTheSameBits)
{
    if (!simd::processorHasAvx2())
        GTEST_SKIP() << "this processor offers the baseline path only";
    const Case cases[] = {
        {48000.0, 2, 0.5, 0.5, false}, {48000.0, 2, 1.0, 0.8, false}, {48000.0, 1, 0.0, 0.7, false},
        {44100.0, 2, 0.8, 0.8, false}, {96000.0, 2, 0.5, 1.0, false}, {88200.0, 1, 0.9, 0.9, false},
        {48000.0, 2, 0.9, 0.9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.amount << " -> " << c.later
                                        << (c.bypass ? ", bypass" : ""));
        const std::vector<float> wide = render(c, false);
        const std::vector<float> baseline = render(c, true);
        ASSERT_EQ(wide.size(), baseline.size());
        EXPECT_EQ(std::memcmp(wide.data(), baseline.data(), wide.size() * sizeof(float)), 0);
    }
}

// The attenuator's low-band inverse at both of its transform shapes (32 and 64 points).
TEST(VectorPaths, LowBandInverseGivesTheSameBits)
{
    if (!simd::processorHasAvx2())
        GTEST_SKIP() << "this processor offers the baseline path only";
    std::mt19937 random(9);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (const auto& [frameSize, bins] : {std::pair{2048, 13}, std::pair{4096, 14}, std::pair{512, 19}}) {
        SCOPED_TRACE(testing::Message() << frameSize << " points, " << bins << " bins");
        LowBandInverseTables tables;
        ASSERT_TRUE(tables.prepare(frameSize, bins));
        std::vector<std::complex<double>> low(static_cast<std::size_t>(2 * bins - 1));
        for (auto& v : low)
            v = {uniform(random), uniform(random)};
        const auto n = static_cast<std::size_t>(frameSize);
        std::vector<double> wide(2 * n), baseline(2 * n);
        simd::attenuatorKernels(simd::VectorPath::avx2)
            .lowBandInverse(tables.view(), low.data(), wide.data(), wide.data() + n);
        simd::attenuatorKernels(simd::VectorPath::sse2)
            .lowBandInverse(tables.view(), low.data(), baseline.data(), baseline.data() + n);
        EXPECT_EQ(std::memcmp(wide.data(), baseline.data(), wide.size() * sizeof(double)), 0);
    }
}

} // namespace
} // namespace zel::dsp
