// The FFT of the spectral stages against the direct transform, its round trip and size refusals,
// the out-of-place, split, windowed, zero-padded, ends-only, pruned and even-spectrum forms against
// the in-place one, and two real frames unpacked from one transform.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "dsp/fft.h"
#include "dsp/simd/vector_path.h"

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

TEST(Fft, OutOfPlaceSplitPrunedAndEvenFormsGiveTheFullTransformsBits)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    struct Case {
        int size;
        int outputs; // of the pruned inverse
    };
    // Sizes on the radix-2 and both radix-4 layouts; counts below, at and above a quarter, and
    // ones that are not a multiple of 4. The counts are also the nonzero values of a zero-padded
    // forward input (below, at and above 5/8 of an odd power of two) and the bins wanted at each
    // end of a forward one.
    const Case cases[] = {{1, 1},     {8, 3},     {16, 5},    {32, 9},     {512, 125},   {256, 63},
                          {512, 128}, {512, 320}, {512, 321}, {2048, 300}, {2048, 1000}, {4096, 4096}};
    for (const Case c : cases)
        for (const bool baseline : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.size << " points, " << c.outputs << " outputs" << (baseline ? ", baseline path" : ""));
            simd::useBaselineOnlyForTests(baseline);
            Fft fft;
            fft.prepare(c.size, true);
            simd::useBaselineOnlyForTests(false);
            const auto n = static_cast<std::size_t>(c.size);
            std::vector<Complex> x(n);
            for (Complex& v : x)
                v = {uniform(random), uniform(random)};
            std::vector<Complex> inPlace = x;
            fft.forward(inPlace.data());
            const std::vector<Complex> input = x;
            std::vector<Complex> spectrum(n);
            fft.forward(x.data(), spectrum.data());
            EXPECT_EQ(x, input) << "the input was changed";
            EXPECT_EQ(spectrum, inPlace);
            // The same frame zero-padded from `outputs` on, through the form that may skip the
            // zeros: the full transform's bits (no result is a zero whose sign could differ).
            std::vector<Complex> padded = input;
            std::fill(padded.begin() + c.outputs, padded.end(), Complex{});
            std::vector<Complex> paddedSpectrum = padded;
            fft.forward(paddedSpectrum.data());
            std::vector<Complex> fromLeading(n);
            fft.forwardOfLeading(padded.data(), fromLeading.data(), c.outputs);
            EXPECT_EQ(fromLeading, paddedSpectrum) << "the transform of the leading values";
            // Only the spectrum's ends wanted: from 16 points on with at most N/4 a side, the middle
            // half is left as it was.
            const Complex untouched{7.0, -7.0};
            std::vector<Complex> ends(n, untouched);
            fft.forwardOfEnds(x.data(), ends.data(), c.outputs);
            const bool endsOnly = n >= 16 && static_cast<std::size_t>(c.outputs) <= n / 4;
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(ends[i], endsOnly && i >= n / 4 && i < n - n / 4 ? untouched : inPlace[i]) << "bin " << i;
            const Fft::SplitSpectrum split = fft.forwardSplit(x.data());
            EXPECT_EQ(x, input) << "the input was changed";
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(Complex(split.real[i], split.imag[i]), inPlace[i]) << "split bin " << i;

            // A stereo frame of floats windowed as the transform reads it: the bits of the
            // transform of the windowed frame formed first.
            std::vector<float> left(n), right(n);
            std::vector<double> window(n);
            std::vector<Complex> windowed(n);
            for (std::size_t i = 0; i < n; ++i) {
                left[i] = static_cast<float>(uniform(random));
                right[i] = static_cast<float>(uniform(random));
                window[i] = uniform(random);
            }
            for (std::size_t i = 0; i < n; ++i)
                windowed[i] = {static_cast<double>(left[i]) * window[i], static_cast<double>(right[i]) * window[i]};
            fft.forward(windowed.data());
            const Fft::SplitSpectrum fromFloats = fft.forwardSplitWindowed(left.data(), right.data(), window.data());
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(Complex(fromFloats.real[i], fromFloats.imag[i]), windowed[i]) << "windowed bin " << i;

            std::vector<Complex> full = spectrum;
            fft.inverse(full.data());
            std::vector<Complex> pruned(n, untouched);
            fft.inverse(spectrum.data(), pruned.data(), c.outputs);
            const std::size_t written = std::min<std::size_t>((static_cast<std::size_t>(c.outputs) + 3) / 4 * 4, n);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(pruned[i], i < written ? full[i] : untouched) << "output " << i;
            EXPECT_EQ(spectrum, inPlace) << "the inverse changed its input";

            // An even spectrum (bin N − k = bin k) from its lower half alone: the upper half holds
            // other values, which must not be read.
            std::vector<Complex> even = spectrum;
            for (std::size_t k = 1; k < n / 2; ++k)
                even[n - k] = even[k];
            std::vector<Complex> evenFull = even;
            fft.inverse(evenFull.data());
            for (std::size_t k = n / 2 + 1; k < n; ++k)
                even[k] = {1e300, -1e300};
            std::vector<Complex> fromHalf(n, untouched);
            fft.inverseOfEven(even.data(), fromHalf.data(), c.outputs);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(fromHalf[i], i < written ? evenFull[i] : untouched) << "even output " << i;
        }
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
