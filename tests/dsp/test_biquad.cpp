// Biquad sections measured with sines: the Butterworth pairs are 3 dB down at their corner, the
// band-pass passes its centre at 0 dB, and a decaying section settles to exactly zero state. The
// two-lane (stereo) biquad section gives, lane by lane, exactly the values of the one-channel
// section.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/prewarp.h"

namespace zel::dsp {
namespace {

// The Butterworth pair as the de-esser runs it: the lighter damped section first.
constexpr double inverseQ1 = butterworth4InverseQ[1]; // 2·cos(3π/8)
constexpr double inverseQ2 = butterworth4InverseQ[0]; // 2·cos(π/8)

/// Steady-state gain in dB of a cascade for a sine at `hz`: RMS ratio over the second half of 1 s.
double gainDb(std::vector<BiquadSection> cascade, double hz, double fs)
{
    const auto n = static_cast<std::size_t>(fs);
    double in2 = 0.0, out2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / fs);
        double y = x;
        for (BiquadSection& s : cascade)
            y = s.process(y);
        if (i >= n / 2) {
            in2 += x * x;
            out2 += y * y;
        }
    }
    return 10.0 * std::log10(out2 / in2);
}

std::vector<BiquadSection> pair(BiquadCoefficients (*design)(double, double, double) noexcept, double hz, double fs)
{
    std::vector<BiquadSection> c(2);
    c[0].coefficients = design(hz, fs, inverseQ1);
    c[1].coefficients = design(hz, fs, inverseQ2);
    return c;
}

TEST(Biquad, FourthOrderButterworthPairs)
{
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        for (double hz : {1200.0, 3500.0, 9500.0}) {
            SCOPED_TRACE(testing::Message() << hz << " Hz at " << fs);
            const auto lp = pair(&BiquadCoefficients::lowPass, hz, fs);
            const auto hp = pair(&BiquadCoefficients::highPass, hz, fs);
            EXPECT_NEAR(gainDb(lp, hz, fs), -3.0103, 0.01);
            EXPECT_NEAR(gainDb(hp, hz, fs), -3.0103, 0.01);
            // Flat in the pass band, 24 dB per octave (or more, near Nyquist) in the stop band.
            EXPECT_NEAR(gainDb(lp, hz / 4.0, fs), 0.0, 0.01);
            EXPECT_NEAR(gainDb(hp, std::min(hz * 4.0, 0.4 * fs), fs), 0.0, 0.05);
            EXPECT_LT(gainDb(lp, hz * 2.0, fs), -23.0);
            EXPECT_LT(gainDb(hp, hz / 2.0, fs), -23.0);
        }
    }
}

TEST(Biquad, BandPassPeaksAtZeroDecibels)
{
    const double fs = 48000.0;
    for (double q : {0.8, 1.7}) {
        SCOPED_TRACE(q);
        const std::vector<BiquadSection> bp{BiquadSection{BiquadCoefficients::bandPass(5000.0, fs, q)}};
        EXPECT_NEAR(gainDb(bp, 5000.0, fs), 0.0, 0.01);
        EXPECT_LT(gainDb(bp, 2500.0, fs), -3.0);
        EXPECT_LT(gainDb(bp, 10000.0, fs), -3.0);
    }
}

TEST(Biquad, DecayingStateIsFlushedToExactZero)
{
    BiquadSection s{BiquadCoefficients::lowPass(100.0, 48000.0, inverseQ1)};
    s.process(1.0);
    for (int i = 0; i < 48000 && (s.s1 != 0.0 || s.s2 != 0.0); ++i)
        s.process(0.0);
    EXPECT_EQ(s.s1, 0.0);
    EXPECT_EQ(s.s2, 0.0);
}

// Bit for bit, including the flush of tiny states: the left lane gets noise, the right lane noise
// that falls silent half-way so that its states decay through the flush threshold.
TEST(Biquad, StereoLanesMatchOneChannelSectionsBitForBit)
{
    std::mt19937 random(11);
    std::normal_distribution<double> normal(0.0, 0.3);
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const double fs = 48000.0;

    const BiquadCoefficients designs[] = {BiquadCoefficients::lowPass(1200.0, fs, inverseQ1),
                                          BiquadCoefficients::highPass(3500.0, fs, inverseQ2),
                                          BiquadCoefficients::bandPass(5000.0, fs, 1.7)};
    for (const BiquadCoefficients& c : designs) {
        BiquadSection left{c}, right{c};
        StereoBiquadSection both{c};
        int mismatches = 0;
        for (int i = 0; i < 96000; ++i) {
            const double l = normal(random);
            const double r = i < 24000 ? normal(random) : 0.0;
            const DoublePair y = both.process(DoublePair{l, r});
            mismatches += !same(y[0], left.process(l)) + !same(y[1], right.process(r));
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(both.s1[1], 0.0); // the silent lane's state was flushed
    }
}

// The series serves every corner a gliding filter takes at the rates served (x = π·44/8000 at
// most) to within one unit in the last place; outside its range, and for NaN and infinities, the
// library answers.
TEST(Biquad, PrewarpSeriesMatchesTheLibraryTangent)
{
    double worst = 0.0;
    for (int i = 0; i <= 200000; ++i) {
        const double x = tanSeriesLimit * i / 200000.0;
        for (const double v : {x, -x}) {
            const double exact = std::tan(v);
            worst = std::max(worst, std::fabs(tanOfSmall(v) - exact) / std::max(std::fabs(exact), 1e-300));
        }
    }
    EXPECT_LE(worst, 2.3e-16);
    EXPECT_EQ(tanOfSmall(0.0), 0.0);
    EXPECT_TRUE(std::signbit(tanOfSmall(-0.0)));
    EXPECT_EQ(tanOfSmall(1e-300), 1e-300);
    for (const double v : {0.0200001, 0.7, -1.3, 3.0}) {
        EXPECT_EQ(tanOfSmall(v), std::tan(v)) << v;
    }
    EXPECT_TRUE(std::isnan(tanOfSmall(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(tanOfSmall(std::numeric_limits<double>::infinity())));
}

} // namespace
} // namespace zel::dsp
