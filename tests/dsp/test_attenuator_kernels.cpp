// The background attenuator's kernels: the inverse transform of the removal ramp's low bins
// against the full inverse transform, and the overlap-add and read-back against their
// definitions, on every vector path the processor offers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/background_attenuator.h"
#include "dsp/fft.h"
#include "dsp/low_band_inverse.h"
#include "dsp/simd/attenuator_kernels.h"
#include "dsp/simd/spectral_kernels.h"

namespace zel::dsp {
namespace {

std::vector<simd::VectorPath> paths()
{
    std::vector<simd::VectorPath> p{simd::VectorPath::sse2};
    if (simd::processorHasAvx2())
        p.push_back(simd::VectorPath::avx2);
    return p;
}

const char* nameOf(simd::VectorPath path) { return path == simd::VectorPath::avx2 ? "wide" : "baseline"; }

TEST(AttenuatorKernels, LowBandInverseMatchesTheFullTransform)
{
    // The attenuator's frame sizes and ramp bins at the rates that give each transform shape
    // (32 points at 44.1 to 192 kHz, 64 points at 8 kHz; 13 or 14 bins a side at 2048 and 4096).
    std::mt19937 random(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (const double rate : {8000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
        BackgroundAttenuator stage;
        stage.prepare(rate, 2);
        const int n = stage.frameSize();
        const int bins = stage.removalRampBins();
        LowBandInverseTables tables;
        ASSERT_TRUE(tables.prepare(n, bins)) << rate;
        Fft fft;
        fft.prepare(n);
        for (int trial = 0; trial < 3; ++trial) {
            // Bins 0..B − 1, then N − k for k = 1..B − 1, of very different sizes.
            std::vector<std::complex<double>> low(static_cast<std::size_t>(2 * bins - 1));
            for (auto& v : low)
                v = std::complex<double>(uniform(random), uniform(random)) * std::pow(10.0, 3.0 * uniform(random));
            std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(n));
            for (int k = 0; k < bins; ++k)
                spectrum[static_cast<std::size_t>(k)] = low[static_cast<std::size_t>(k)];
            for (int k = 1; k < bins; ++k)
                spectrum[static_cast<std::size_t>(n - k)] = low[static_cast<std::size_t>(bins - 1 + k)];
            fft.inverse(spectrum.data());
            double largest = 0.0;
            for (const auto& v : spectrum)
                largest = std::max(largest, std::abs(v));
            for (const simd::VectorPath path : paths()) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << nameOf(path) << ", trial " << trial);
                std::vector<double> real(static_cast<std::size_t>(n), -1.0), imag(static_cast<std::size_t>(n), -1.0);
                simd::attenuatorKernels(path).lowBandInverse(tables.view(), low.data(), real.data(), imag.data());
                double error = 0.0;
                for (std::size_t i = 0; i < spectrum.size(); ++i)
                    error = std::max(
                        {error, std::fabs(real[i] - spectrum[i].real()), std::fabs(imag[i] - spectrum[i].imag())});
                EXPECT_LE(error, 1e-14 * largest);
            }
        }
    }
}

TEST(AttenuatorKernels, LowBandInverseRefusesShapesItCannotServe)
{
    LowBandInverseTables tables;
    EXPECT_FALSE(tables.prepare(2048, 40)); // 79 bins: more than 64 points
    EXPECT_FALSE(tables.prepare(64, 5));    // 2 columns: less than a vector
    EXPECT_FALSE(tables.prepare(2048, 0));
    EXPECT_TRUE(tables.prepare(2048, 32));
    EXPECT_TRUE(tables.isPrepared());
}

TEST(AttenuatorKernels, OverlapAddAndReadBackFollowTheirDefinitions)
{
    // Every count around the vector widths and a long run; the expected values are the
    // definitions written out one sample at a time, compared bit for bit.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    constexpr double limit = 0.75; // some samples lie beyond it
    constexpr double share = 0.6;
    for (const simd::VectorPath path : paths()) {
        const simd::AttenuatorKernels& kernels = simd::attenuatorKernels(path);
        for (const int count : {0, 1, 3, 4, 5, 7, 8, 9, 130}) {
            const auto n = static_cast<std::size_t>(count);
            std::vector<float> left(n + 1);
            std::vector<double> lowLeft(n), lowRight(n), scaledSynthesis(n), products(n), start(n + 1), gains(n + 1);
            for (std::size_t j = 0; j < n; ++j) {
                left[j] = static_cast<float>(uniform(random));
                lowLeft[j] = 0.1 * uniform(random);
                lowRight[j] = 0.1 * uniform(random);
                scaledSynthesis[j] = uniform(random);
                products[j] = uniform(random);
            }
            for (double& v : start)
                v = uniform(random);
            for (double& v : gains)
                v = uniform(random);
            for (const int channels : {0, 1, 2, 3}) { // bit 0: left removed, bit 1: right removed
                SCOPED_TRACE(testing::Message() << nameOf(path) << ", " << count << " samples, channels " << channels);
                const bool l = (channels & 1) != 0;
                const bool r = (channels & 2) != 0;
                std::vector<double> removalLeft(start), removalRight(start), gainsOut(start), weights(start);
                std::vector<double> expectLeft(start), expectRight(start), expectGains(start), expectWeights(start);
                kernels.overlapAddRemoved(lowLeft.data(), r ? lowRight.data() : nullptr, scaledSynthesis.data(),
                                          products.data(), share, count, l ? removalLeft.data() : nullptr,
                                          r ? removalRight.data() : nullptr, gainsOut.data(), weights.data());
                for (std::size_t j = 0; j < n; ++j) {
                    if (l)
                        expectLeft[j] += lowLeft[j] * scaledSynthesis[j];
                    if (r)
                        expectRight[j] += lowRight[j] * scaledSynthesis[j];
                    expectGains[j] += share * products[j];
                    expectWeights[j] += products[j];
                }
                EXPECT_EQ(removalLeft, expectLeft);
                EXPECT_EQ(removalRight, expectRight);
                EXPECT_EQ(gainsOut, expectGains);
                EXPECT_EQ(weights, expectWeights);
            }
            for (const int clears : {0, 1, 2, 3}) { // bit 0: weights cleared too, bit 1: gains cleared
                const bool clearAlso = (clears & 1) != 0;
                const bool clearGains = (clears & 2) != 0;
                SCOPED_TRACE(testing::Message()
                             << nameOf(path) << ", read-back of " << count << " samples, clears " << clears);
                std::vector<double> removal(start), other(start), gainsIn(gains);
                std::vector<float> out(n + 1, 7.0f);
                kernels.readRemoved(left.data(), limit, gainsIn.data(), clearGains, removal.data(), out.data(), count,
                                    clearAlso ? other.data() : nullptr);
                for (std::size_t j = 0; j < n; ++j) {
                    const double x = std::clamp(static_cast<double>(left[j]), -limit, limit);
                    EXPECT_EQ(out[j], static_cast<float>(x - (x * gains[j] + start[j]))) << j;
                    EXPECT_EQ(removal[j], 0.0) << j;
                    EXPECT_EQ(other[j], clearAlso ? 0.0 : start[j]) << j;
                    EXPECT_EQ(gainsIn[j], clearGains ? 0.0 : gains[j]) << j;
                }
                EXPECT_EQ(out[n], 7.0f);
                EXPECT_EQ(removal[n], start[n]);
                EXPECT_EQ(other[n], start[n]);
                EXPECT_EQ(gainsIn[n], gains[n]);
            }
        }
    }
}

} // namespace
} // namespace zel::dsp
