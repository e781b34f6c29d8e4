// Strength governor: its limit per score, the first second and silence at full strength, the
// settling point for steady low-range material, no lowering for wide range, and an output in
// steps of 1/200 that moves only on hop starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/strength_governor.h"

namespace zel::dsp {
namespace {

constexpr double rateHz = 48000.0;
constexpr int hopSamples = 512;

TEST(StrengthGovernor, LimitPerScore)
{
    const struct {
        double score;
        double limit;
    } cases[] = {{0.55, 0.255}, {0.72, 0.523}, {0.88, 0.825}, {0.98, 1.0}, {1.5, 1.0}, {0.3, 0.2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.score);
        EXPECT_NEAR(StrengthGovernor::strengthLimit(c.score), c.limit, 0.0005);
    }
}

// Steady brightened noise, y = x[n] − 0.46·x[n−1] per channel, whose frames score about 0.72 with
// little spread; optional clicks every half second make its level range wide.
class SteadyNoise {
public:
    SteadyNoise(double sigma, bool clicks) : normal_(0.0, sigma), clicks_(clicks) {}

    std::pair<float, float> next()
    {
        const double a = normal_(random_);
        const double b = normal_(random_);
        double left = a - 0.46 * previousLeft_;
        double right = b - 0.46 * previousRight_;
        previousLeft_ = a;
        previousRight_ = b;
        if (clicks_ && index_ % 24000 == 1000) {
            left += 1.0;
            right += 1.0;
        }
        ++index_;
        return {static_cast<float>(left), static_cast<float>(right)};
    }

private:
    std::mt19937 random_{21};
    std::normal_distribution<double> normal_;
    bool clicks_;
    double previousLeft_ = 0.0;
    double previousRight_ = 0.0;
    long index_ = 0;
};

// Feeds `seconds` of the source (or silence) and returns the strength after every sample.
template <class Source>
std::vector<double> feed(StrengthGovernor& governor, Source&& source, double seconds)
{
    std::vector<double> out(static_cast<std::size_t>(seconds * rateHz));
    for (double& s : out) {
        const auto [l, r] = source();
        s = governor.process(l, r);
    }
    return out;
}

const auto silence = [] { return std::pair<float, float>{0.0f, 0.0f}; };

TEST(StrengthGovernor, SteadyLowRangeMaterialSettlesNearTheLimitAfterOneSecond)
{
    StrengthGovernor governor;
    governor.prepare(rateHz);
    SteadyNoise noise(0.01, false);
    const auto source = [&] { return noise.next(); };

    // Silence first: full strength throughout.
    for (double s : feed(governor, silence, 2.0))
        ASSERT_EQ(s, 1.0);

    // The first second of signal frames is only observed (the first of them may hold as little
    // as one sample of signal, hence one hop less).
    const std::vector<double> first = feed(governor, source, 1.0);
    for (std::size_t i = 0; i + hopSamples < first.size(); ++i)
        ASSERT_EQ(first[i], 1.0) << "sample " << i;

    // Then the strength falls and settles around 0.52 (n ≈ 105); it moves only on hop starts,
    // always in steps of 1/200.
    const std::vector<double> later = feed(governor, source, 9.0);
    double previous = first.back();
    double settledSum = 0.0;
    int settledCount = 0;
    const std::size_t start = 3 * 48000; // samples fed before `later`: 2 s of silence, 1 s of signal
    for (std::size_t i = 0; i < later.size(); ++i) {
        const double steps = later[i] * 200.0;
        ASSERT_NEAR(steps, std::round(steps), 1e-9) << "sample " << i;
        if (later[i] != previous) {
            ASSERT_EQ((start + i) % hopSamples, 0u) << "changed off a hop start at " << i;
        }
        previous = later[i];
        if (i >= static_cast<std::size_t>(4.0 * rateHz)) {
            settledSum += steps;
            ++settledCount;
            ASSERT_GE(steps, 98.0);
            ASSERT_LE(steps, 118.0);
        }
    }
    EXPECT_NEAR(settledSum / settledCount, 105.0, 5.0);
    EXPECT_NEAR(governor.strengthSteps(), 105, 10);

    // More than half a second of silence forgets the passage: it rises back to 1 and the next
    // second of signal is again only observed.
    const std::vector<double> pause = feed(governor, silence, 3.0);
    EXPECT_EQ(pause.back(), 1.0);
    const std::vector<double> again = feed(governor, source, 1.0);
    for (std::size_t i = 0; i + hopSamples < again.size(); ++i)
        ASSERT_EQ(again[i], 1.0) << "sample " << i;
}

TEST(StrengthGovernor, WideRangeNeverLowers)
{
    // The same material with clicks 30 dB above its frame level: the tracked range stays far
    // above 16 dB and the strength never leaves 1.
    StrengthGovernor governor;
    governor.prepare(rateHz);
    SteadyNoise noise(0.0005, true);
    for (double s : feed(
             governor, [&] { return noise.next(); }, 8.0))
        ASSERT_EQ(s, 1.0);

    // Without the clicks it does lower (the check above is not vacuous).
    governor.reset();
    SteadyNoise plain(0.0005, false);
    EXPECT_LT(feed(
                  governor, [&] { return plain.next(); }, 4.0)
                  .back(),
              0.7);
}

TEST(StrengthGovernor, ResetAndRatesBehaveTheSame)
{
    for (double otherRateHz : {44100.0, 88200.0, 96000.0}) {
        SCOPED_TRACE(otherRateHz);
        StrengthGovernor governor;
        governor.prepare(otherRateHz);
        EXPECT_EQ(governor.hopSamples(), governor.frameSize() / 4);
        SteadyNoise noise(0.01, false);
        std::vector<double> a;
        for (int i = 0; i < static_cast<int>(5.0 * otherRateHz); ++i) {
            const auto [l, r] = noise.next();
            a.push_back(governor.process(l, r));
        }
        EXPECT_LT(a.back(), 0.9);
        // NaN and infinity read as 0: a frame of them is silence.
        governor.reset();
        for (int i = 0; i < static_cast<int>(otherRateHz); ++i)
            ASSERT_EQ(governor.process(std::nanf(""), -INFINITY), 1.0);
    }
}

// The governor reads its samples limited to ±1e6 (StrengthGovernor::sampleLimit), tighter than the
// engine's ±1e12 but far above any audio level. Its analysis does not depend on the level, and
// scaling by a power of two is exact, so scaled material gives the same strengths until its samples
// meet the limit; from there on the governor hears exactly the clipped material.
TEST(StrengthGovernor, LimitsItsSamplesToOneMillion)
{
    const auto strengths = [](float scale, bool clipBeforehand) {
        StrengthGovernor governor;
        governor.prepare(rateHz);
        SteadyNoise noise(0.01, false);
        const auto limit = static_cast<float>(StrengthGovernor::sampleLimit);
        return feed(
            governor,
            [&] {
                auto [l, r] = noise.next();
                l *= scale;
                r *= scale;
                if (clipBeforehand) {
                    l = std::clamp(l, -limit, limit);
                    r = std::clamp(r, -limit, limit);
                }
                return std::pair<float, float>{l, r};
            },
            4.0);
    };
    const std::vector<double> plain = strengths(1.0f, false);
    ASSERT_LT(plain.back(), 0.9); // the material lowers the strength, so the strengths carry the analysis
    EXPECT_EQ(strengths(0x1p23f, false), plain);                // peaks near 0.5e6: below the limit, nothing changes
    const std::vector<double> loud = strengths(0x1p27f, false); // about half the samples beyond the limit
    EXPECT_NE(loud, plain);
    EXPECT_EQ(loud, strengths(0x1p27f, true));
}

} // namespace
} // namespace zel::dsp
