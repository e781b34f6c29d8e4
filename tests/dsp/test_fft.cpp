// The FFT of the spectral stages against the direct transform, its round trip and size refusals,
// and two real frames unpacked from one transform.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "dsp/fft.h"

namespace zel::dsp {
namespace {

using Complex = std::complex<double>;

TEST(Fft, MatchesTheDirectTransformAndRoundTrips)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int n : {1, 2, 8, 64, 2048, 4096}) {
        SCOPED_TRACE(n);
        Fft fft;
        fft.prepare(n);
        std::vector<Complex> x(static_cast<std::size_t>(n));
        for (Complex& v : x)
            v = {uniform(random), uniform(random)};
        std::vector<Complex> y = x;
        fft.forward(y.data());
        if (n <= 64) {
            // X[k] = Σ x[j]·exp(−2πi·jk/N), unscaled.
            for (int k = 0; k < n; ++k) {
                Complex direct{};
                for (int j = 0; j < n; ++j)
                    direct += x[static_cast<std::size_t>(j)] * std::polar(1.0, -2.0 * std::numbers::pi * j * k / n);
                EXPECT_NEAR(std::abs(y[static_cast<std::size_t>(k)] - direct), 0.0, 1e-12) << "bin " << k;
            }
        }
        fft.inverse(y.data());
        double worst = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
            worst = std::max(worst, std::abs(y[i] - x[i]));
        EXPECT_LT(worst, 1e-13);
    }
    Fft fft;
    EXPECT_THROW(fft.prepare(48), std::invalid_argument);
    EXPECT_THROW(fft.prepare(0), std::invalid_argument);
}

TEST(Fft, TwoRealFramesShareOneTransform)
{
    std::mt19937 random(9);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int n : {8, 2048}) {
        SCOPED_TRACE(n);
        Fft fft;
        fft.prepare(n);
        std::vector<Complex> left(static_cast<std::size_t>(n)), right(left.size()), packed(left.size());
        for (std::size_t j = 0; j < left.size(); ++j) {
            left[j] = {uniform(random), 0.0};
            right[j] = {uniform(random), 0.0};
            packed[j] = {left[j].real(), right[j].real()};
        }
        fft.forward(left.data());
        fft.forward(right.data());
        fft.forward(packed.data());
        std::vector<Complex> unpackedRight(left.size() / 2 + 1);
        unpackTwoRealSpectra(packed.data(), unpackedRight.data(), n);
        for (std::size_t k = 0; k <= left.size() / 2; ++k) {
            ASSERT_NEAR(std::abs(packed[k] - left[k]), 0.0, 1e-11) << "left bin " << k;
            ASSERT_NEAR(std::abs(unpackedRight[k] - right[k]), 0.0, 1e-11) << "right bin " << k;
        }
    }
}

} // namespace
} // namespace zel::dsp
