// Expander detector: knee and cap, the constants per rate, silence, voiced sound never reduced,
// the short hold after the last voiced sample, a reset that really returns to the start, and the
// lag products of its periodicity transform against their direct sums, the input followers against
// their recursions, and the input check that decides whether they read the samples as they are.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/detector_transforms.h"
#include "dsp/expander_detector.h"
#include "dsp/fft.h"
#include "dsp/sample_runs.h"
#include "dsp/simd/level_kernels.h"
#include "dsp/simd/vector_path.h"

namespace zel::dsp {
namespace {

TEST(ExpanderDetector, KneeAndCap)
{
    const struct {
        double belowThresholdDb;
        double reductionDb;
    } cases[] = {{-10.0, 0.0}, {-3.0, 0.0}, {0.0, 2.25}, {3.0, 9.0}, {6.0, 18.0}, {12.0, 36.0}, {40.0, 36.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.belowThresholdDb);
        EXPECT_DOUBLE_EQ(ExpanderDetector::kneeReductionDb(c.belowThresholdDb), c.reductionDb);
    }
    // The knee is continuous at its ends.
    EXPECT_NEAR(ExpanderDetector::kneeReductionDb(3.0 - 1e-9), 9.0, 1e-6);
    EXPECT_NEAR(ExpanderDetector::kneeReductionDb(-3.0 + 1e-9), 0.0, 1e-6);
}

TEST(ExpanderDetector, ConstantsPerRate)
{
    const struct {
        double rateHz;
        int shortHold;
        int longHold;
    } cases[] = {{44100.0, 1544, 3528}, {48000.0, 1680, 3840}, {88200.0, 3087, 7056}, {96000.0, 3360, 7680}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rateHz);
        ExpanderDetector detector;
        detector.prepare(c.rateHz);
        EXPECT_EQ(detector.shortHoldSamples(), c.shortHold);
        EXPECT_EQ(detector.longHoldSamples(), c.longHold);
        EXPECT_DOUBLE_EQ(detector.attenuationFallFactor(), 1.0 - std::exp(-1.0 / (0.0005 * c.rateHz)));
        EXPECT_DOUBLE_EQ(detector.attenuationRiseFactor(), 1.0 - std::exp(-1.0 / (0.045 * c.rateHz)));
        EXPECT_EQ(detector.expanderAttenuation, 0.0);
    }
    ExpanderDetector detector;
    EXPECT_THROW(detector.prepare(0.0), std::invalid_argument);
    EXPECT_THROW(detector.prepare(std::nan("")), std::invalid_argument);
}

TEST(ExpanderDetector, SilenceIsNeverReduced)
{
    ExpanderDetector detector;
    detector.prepare(48000.0);
    for (int i = 0; i < 96000; ++i)
        ASSERT_EQ(detector.process(0.0f, 0.0f), 0.0);
    EXPECT_EQ(detector.levelDb(), -300.0);
    EXPECT_EQ(detector.thresholdDb(), -100.0); // no voiced level yet
    // Non-finite samples are silence too.
    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ(detector.process(std::nanf(""), INFINITY), 0.0);
}

TEST(ExpanderDetector, BeforePrepareReturnsZero)
{
    // Long enough to fill the periodicity history many times over, one sample and a run at a time.
    ExpanderDetector detector;
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 200.0 * static_cast<double>(i) / 48000.0));
    for (float x : tone)
        ASSERT_EQ(detector.process(x, x), 0.0);
    std::vector<double> reductions(tone.size(), -1.0);
    detector.process(tone.data(), tone.data(), static_cast<int>(tone.size()), reductions.data());
    for (double r : reductions)
        ASSERT_EQ(r, 0.0);
}

// 48 kHz: 0.6 s of a 200 Hz tone at −20 dBFS (voiced), then `after` for the rest.
class VoicedThen : public ::testing::Test {
protected:
    static constexpr double rate = 48000.0;
    static constexpr int toneSamples = 28800;

    template <class After>
    void run(int totalSamples, After&& after)
    {
        detector.prepare(rate);
        result.clear();
        voiced.clear();
        voicing.clear();
        for (int i = 0; i < totalSamples; ++i) {
            float x = 0.0f;
            if (i < toneSamples)
                x = static_cast<float>(0.1 * std::sin(2.0 * std::numbers::pi * 200.0 * i / rate));
            else
                x = after(i);
            result.push_back(detector.process(x, x));
            voicing.push_back(detector.voicing());
            // Samples that start the short hold: voiced, or more than 3 dB above the threshold.
            voiced.push_back(detector.voicing() > 0.45 || detector.levelDb() > detector.thresholdDb() + 3.0);
        }
    }

    ExpanderDetector detector;
    std::vector<double> result;
    std::vector<bool> voiced;
    std::vector<double> voicing;
};

TEST_F(VoicedThen, SilenceIsCutToTheCapAfterTheShortHold)
{
    run(48000, [](int) { return 0.0f; });
    for (int i = 0; i < toneSamples; ++i)
        ASSERT_EQ(result[static_cast<std::size_t>(i)], 0.0) << "voiced tone reduced at " << i;
    EXPECT_EQ(detector.voicing(), 0.0);

    int last = -1;
    for (int i = 0; i < static_cast<int>(voiced.size()); ++i)
        if (voiced[static_cast<std::size_t>(i)])
            last = i;
    ASSERT_GE(last, toneSamples - 1);
    ASSERT_LT(last + 1680, static_cast<int>(result.size()));
    for (int i = last; i < last + 1680; ++i)
        ASSERT_EQ(result[static_cast<std::size_t>(i)], 0.0) << "inside the hold at " << i - last;
    EXPECT_GT(result[static_cast<std::size_t>(last + 1680)], 0.0);
    // Digital silence lies far more than 12 dB below the threshold: the full 36 dB.
    EXPECT_EQ(result.back(), 36.0);
}

TEST_F(VoicedThen, QuietNoiseIsCutAndVoicedSoundNeverIs)
{
    // After the tone: 0.4 s of noise 40 dB down, then the tone again 20 dB quieter.
    std::mt19937 random(4);
    std::normal_distribution<float> normal(0.0f, 0.001f);
    const int noiseEnd = toneSamples + 19200;
    run(96000, [&](int i) {
        if (i < noiseEnd)
            return normal(random);
        return static_cast<float>(0.01 * std::sin(2.0 * std::numbers::pi * 200.0 * i / rate));
    });
    for (std::size_t i = 0; i < result.size(); ++i) {
        ASSERT_GE(result[i], 0.0);
        ASSERT_LE(result[i], 36.0);
    }
    // Noise ≈ 37 dB under the tone's level, unvoiced: capped after the holds.
    EXPECT_EQ(result[static_cast<std::size_t>(noiseEnd - 1)], 36.0);
    EXPECT_LT(detector.thresholdDb(), -30.0);
    // The quieter tone is voiced again and passes untouched once its periodicity is measured
    // (40 ms of history).
    for (std::size_t i = static_cast<std::size_t>(noiseEnd + 2400); i < result.size(); ++i)
        ASSERT_EQ(result[i], 0.0) << "voiced tone reduced at " << i;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (voicing[i] > 0.45) {
            ASSERT_EQ(result[i], 0.0) << "voiced sample reduced at " << i;
        }
    }
}

TEST_F(VoicedThen, ResetReturnsToTheStart)
{
    std::mt19937 random(8);
    std::normal_distribution<float> normal(0.0f, 0.001f);
    run(60000, [&](int) { return normal(random); });
    const std::vector<double> first = result;
    detector.expanderAttenuation = 12.0;
    detector.reset();
    EXPECT_EQ(detector.expanderAttenuation, 0.0);
    EXPECT_EQ(detector.process(0.0f, 0.0f), 0.0);
    EXPECT_EQ(detector.thresholdDb(), -100.0);

    random.seed(8);
    normal.reset();
    run(60000, [&](int) { return normal(random); });
    EXPECT_EQ(result, first);
}

// The lag products from the packed spectrum of two real frames are the circular sums
// Σ x[i]·x[(i + τ) mod N] of each channel, on every vector path with the same bits, and the lags
// beyond the count asked for are left as they were (the detector keeps its zero padding there).
TEST(ExpanderDetector, LagProductsAreTheDirectSumsOnEveryPath)
{
    using Complex = std::complex<double>;
    struct Case {
        int size;
        int length; // samples of each frame, the rest zero
        int count;  // lags asked for
    };
    // 126 and 129 lags: the transform of the folded powers wanted at its ends only, or not.
    const Case cases[] = {{8, 8, 5},       {16, 11, 6},     {64, 40, 33}, {512, 320, 126},
                          {512, 320, 129}, {512, 512, 257}, {512, 320, 7}};
    std::mt19937 random(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (const Case& c : cases) {
        const auto n = static_cast<std::size_t>(c.size);
        std::vector<double> left(n), right(n);
        for (std::size_t i = 0; i < static_cast<std::size_t>(c.length); ++i) {
            left[i] = uniform(random);
            right[i] = 0.01 * uniform(random); // a channel far quieter than the other
        }
        std::vector<Complex> packed(n);
        for (std::size_t i = 0; i < n; ++i)
            packed[i] = {left[i], right[i]};
        std::vector<std::vector<Complex>> results;
        for (const bool baseline : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.size << " points, " << c.length << " samples, " << c.count << " lags"
                                            << (baseline ? ", baseline path" : ""));
            simd::useBaselineOnlyForTests(baseline);
            Fft fft;
            fft.prepare(c.size);
            LagProductTransform transform;
            transform.prepare(c.size);
            simd::useBaselineOnlyForTests(false);
            std::vector<Complex> spectrum(n);
            fft.forward(packed.data(), spectrum.data());
            const std::vector<Complex> kept = spectrum;
            std::vector<Complex> lags(n, Complex{7.0, -7.0});
            transform.lagProducts(spectrum.data(), lags.data(), c.count);
            EXPECT_EQ(spectrum, kept) << "the spectrum was changed";
            double energyLeft = 0.0, energyRight = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                energyLeft += left[i] * left[i];
                energyRight += right[i] * right[i];
            }
            for (std::size_t lag = 0; lag < n; ++lag) {
                if (lag >= static_cast<std::size_t>(c.count)) {
                    ASSERT_EQ(lags[lag], Complex(7.0, -7.0)) << "lag " << lag << " was written";
                    continue;
                }
                double sumLeft = 0.0, sumRight = 0.0;
                for (std::size_t i = 0; i < n; ++i) {
                    sumLeft += left[i] * left[(i + lag) % n];
                    sumRight += right[i] * right[(i + lag) % n];
                }
                // Packed, each channel's rounding also scales with the other's level.
                const double mixed = std::sqrt(energyLeft * energyRight);
                ASSERT_NEAR(lags[lag].real(), sumLeft, 1e-13 * (energyLeft + mixed)) << "left, lag " << lag;
                ASSERT_NEAR(lags[lag].imag(), sumRight, 1e-13 * (energyRight + mixed)) << "right, lag " << lag;
            }
            results.push_back(lags);
        }
        EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), n * sizeof(Complex)), 0)
            << c.size << " points: the vector paths differ";
    }
}

// The input followers step for step as their recursions read one sample at a time, from floats and
// from doubles, on every vector path: runs of every length around the kernels' groups of four,
// starting at any phase of the decimation.
TEST(ExpanderDetector, FollowersAreTheirRecursionsOnEveryPath)
{
    struct Case {
        int count;
        int decimation;
        int phase;
    };
    const Case cases[] = {{1, 6, 0},    {3, 6, 5},  {4, 6, 2},     {7, 1, 0},
                          {13, 12, 11}, {64, 6, 3}, {255, 11, 10}, {256, 2, 1}};
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (const Case& c : cases) {
        const auto n = static_cast<std::size_t>(c.count);
        std::vector<float> left(n), right(n);
        for (std::size_t i = 0; i < n; ++i) {
            left[i] = static_cast<float>(uniform(random));
            right[i] = static_cast<float>(0.001 * uniform(random));
        }
        const std::vector<double> leftWide(left.begin(), left.end()), rightWide(right.begin(), right.end());
        const double powerFactor = 0.0069, lowPassFactor = 0.32, slowFactor = 0.00042;
        const simd::LevelFollowers start{{0.01, 0.002}, {0.1, -0.05}, 0.003, c.phase};

        // The recursions one sample at a time.
        simd::LevelFollowers expected = start;
        std::vector<double> powers(n), slows(n), history;
        for (std::size_t i = 0; i < n; ++i) {
            const double x[2] = {leftWide[i], rightWide[i]};
            for (int ch = 0; ch < 2; ++ch) {
                expected.power[ch] += (x[ch] * x[ch] - expected.power[ch]) * powerFactor;
                expected.lowPass[ch] += (x[ch] - expected.lowPass[ch]) * lowPassFactor;
            }
            powers[i] = std::max(expected.power[0], expected.power[1]);
            expected.slow += (powers[i] - expected.slow) * slowFactor;
            slows[i] = expected.slow;
            if (++expected.phase == c.decimation) {
                expected.phase = 0;
                history.insert(history.end(), expected.lowPass, expected.lowPass + 2);
            }
        }

        for (const simd::VectorPath path : {simd::VectorPath::sse2, simd::VectorPath::avx2})
            for (const bool fromFloats : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.count << " samples, decimation " << c.decimation << ", phase "
                                                << c.phase << (path == simd::VectorPath::avx2 ? ", AVX2" : ", SSE2")
                                                << (fromFloats ? ", floats" : ", doubles"));
                const simd::LevelKernels& kernels = simd::levelKernels(path);
                std::vector<double> gotPowers(n, -1.0), gotSlows(n, -1.0), gotHistory(2 * n + 2, -1.0);
                const simd::LevelFollowRun run{c.count,      powerFactor,      lowPassFactor,   slowFactor,
                                               c.decimation, gotPowers.data(), gotSlows.data(), gotHistory.data()};
                simd::LevelFollowers state = start;
                const int written = fromFloats ? kernels.followFloats(state, left.data(), right.data(), run)
                                               : kernels.followDoubles(state, leftWide.data(), rightWide.data(), run);
                ASSERT_EQ(2 * static_cast<std::size_t>(written), history.size());
                gotHistory.resize(history.size());
                EXPECT_EQ(gotPowers, powers);
                EXPECT_EQ(gotSlows, slows);
                EXPECT_EQ(gotHistory, history);
                EXPECT_EQ(std::memcmp(&state, &expected, offsetof(simd::LevelFollowers, phase)), 0);
                EXPECT_EQ(state.phase, expected.phase);
            }
    }
}

// The followers read a run as it is only when every sample of both channels is finite and within
// ±inputLimit: one sample beyond, at any place of either channel, sends the run to the sanitising
// copy, on every vector path.
TEST(ExpanderDetector, InputCheckFindsEverySampleBeyondTheLimit)
{
    const float limit = runs::inputLimitFloat;
    const float beyond[] = {std::nanf(""),
                            -std::nanf(""),
                            INFINITY,
                            -INFINITY,
                            std::nextafter(limit, INFINITY),
                            -std::nextafter(limit, INFINITY)};
    const float within[] = {limit, -limit, -0.0f, 1e-40f, 0.5f};
    for (const simd::VectorPath path : {simd::VectorPath::sse2, simd::VectorPath::avx2}) {
        const simd::LevelKernels& kernels = simd::levelKernels(path);
        for (int count = 0; count <= 19; ++count) {
            std::vector<float> left(static_cast<std::size_t>(count), 0.25f), right(left);
            for (std::size_t i = 0; i < left.size(); ++i)
                left[i] = right[i] = within[i % std::size(within)];
            ASSERT_TRUE(kernels.allWithin(left.data(), right.data(), count, limit)) << count << " samples";
            for (std::size_t at = 0; at < left.size(); ++at)
                for (const float bad : beyond)
                    for (std::vector<float>* channel : {&left, &right}) {
                        const float kept = (*channel)[at];
                        (*channel)[at] = bad;
                        ASSERT_FALSE(kernels.allWithin(left.data(), right.data(), count, limit))
                            << count << " samples, " << bad << " at " << at << (channel == &left ? " left" : " right");
                        (*channel)[at] = kept;
                    }
        }
    }
}

} // namespace
} // namespace zel::dsp
