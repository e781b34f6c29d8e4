// The background gate measured from outside: settled attenuation for given weights and depths, the
// 4 ms rise and 20 ms fall, the hold-off for bass, and untouched output at the knob's centre.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/background_gate.h"
#include "dsp/engine_limits.h"
#include "dsp/simd/vector_path.h"

namespace zel::dsp {
namespace {

double dbToGain(double db) { return std::pow(10.0, -db / 20.0); }

/// A stereo test signal: independent white noise in each channel plus an optional bass sine.
struct Signal {
    std::vector<float> left, right;
};

Signal makeSignal(double fs, double seconds, double noiseRms, double bassAmplitudeLeft = 0.0,
                  double bassAmplitudeRight = 0.0, double bassHz = 110.0, unsigned seed = 7)
{
    const auto n = static_cast<std::size_t>(seconds * fs);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, noiseRms);
    Signal s{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const double bass = std::sin(2.0 * std::numbers::pi * bassHz * static_cast<double>(i) / fs);
        s.left[i] = static_cast<float>(noise(rng) + bassAmplitudeLeft * bass);
        s.right[i] = static_cast<float>(noise(rng) + bassAmplitudeRight * bass);
    }
    return s;
}

/// Runs the gate over a signal the way the engine does (the aligned pair is the signal itself,
/// the output starts as a copy of it); returns the attenuation after each sample.
std::vector<double> run(BackgroundGate& gate, const Signal& s, double weight, double depthDb, Signal* out = nullptr)
{
    std::vector<double> attenuation(s.left.size());
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        float l = s.left[i], r = s.right[i];
        gate.apply(s.left[i], s.right[i], weight, depthDb, l, r);
        if (out) {
            out->left[i] = l;
            out->right[i] = r;
        }
        attenuation[i] = gate.gateAttenuation;
    }
    return attenuation;
}

BackgroundGate preparedGate(double fs)
{
    BackgroundGate gate;
    gate.prepare(fs);
    return gate;
}

TEST(BackgroundGate, CentreKnobLeavesOutputUntouched)
{
    for (double fs : engineRatesHz) {
        SCOPED_TRACE(fs);
        BackgroundGate gate = preparedGate(fs);
        const Signal in = makeSignal(fs, 0.2, 0.1);
        Signal out = in;
        const auto attenuation = run(gate, in, 1.0, 0.0, &out);
        for (double a : attenuation)
            ASSERT_EQ(a, 0.0);
        EXPECT_EQ(out.left, in.left);
        EXPECT_EQ(out.right, in.right);
    }
}

struct SettleCase {
    const char* name;
    double weight;
    double depthDb;
    double expectedDb;
};

// Weights from 0.05 to 0.85 map through the smoothstep onto the full depth; depth is capped at 53 dB.
const SettleCase settleCases[] = {
    {"full background, full depth", 1.0, 53.0, 53.0},
    {"weight at the top of its range", 0.85, 53.0, 53.0},
    {"weight half way", 0.45, 53.0, 26.5},
    {"weight at the bottom of its range", 0.05, 53.0, 0.0},
    {"no background", 0.0, 53.0, 0.0},
    {"non-finite weight", std::numeric_limits<double>::quiet_NaN(), 53.0, 0.0},
    {"depth above the cap", 1.0, 80.0, 53.0},
    {"intermediate depth", 1.0, 20.0, 20.0},
    {"non-finite depth", 1.0, std::numeric_limits<double>::infinity(), 0.0},
    {"negative depth", 1.0, -10.0, 0.0},
};

TEST(BackgroundGate, BroadbandBackgroundSettlesAtDepthScaledByWeight)
{
    for (const SettleCase& c : settleCases) {
        for (double fs : {48000.0, 96000.0}) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << fs);
            BackgroundGate gate = preparedGate(fs);
            const Signal in = makeSignal(fs, 0.3, 0.1);
            Signal out = in;
            const auto attenuation = run(gate, in, c.weight, c.depthDb, &out);
            EXPECT_NEAR(attenuation.back(), c.expectedDb, 1e-3);
            // The output carries the attenuation as a gain.
            const std::size_t last = in.left.size() - 1;
            EXPECT_NEAR(out.left[last], static_cast<double>(in.left[last]) * dbToGain(c.expectedDb), 1e-6);
            EXPECT_NEAR(out.right[last], static_cast<double>(in.right[last]) * dbToGain(c.expectedDb), 1e-6);
        }
    }
}

TEST(BackgroundGate, AttenuationRisesWithFourMillisecondsAndReleasesWithTwenty)
{
    for (double fs : engineRatesHz) {
        SCOPED_TRACE(fs);
        BackgroundGate gate = preparedGate(fs);
        // Warm the trackers on the background first, then start from a settled weight of 1 so that the
        // attenuation alone follows its one-pole rise: 53·(1 − e^(−t/4 ms)).
        const Signal warm = makeSignal(fs, 0.1, 0.1, 0.0, 0.0, 110.0, 1);
        for (std::size_t i = 0; i < warm.left.size(); ++i)
            EXPECT_DOUBLE_EQ(gate.permission(warm.left[i], warm.right[i]), 1.0);
        gate.gateWeight = 1.0;

        const Signal stretch = makeSignal(fs, 0.6, 0.1, 0.0, 0.0, 110.0, 2);
        const auto rise = run(gate, stretch, 1.0, 53.0);
        const auto at = [&](const std::vector<double>& a, double seconds) {
            return a[static_cast<std::size_t>(std::lround(seconds * fs)) - 1];
        };
        EXPECT_NEAR(at(rise, 0.004), 53.0 * (1.0 - std::exp(-1.0)), 0.05);
        EXPECT_NEAR(at(rise, 0.012), 53.0 * (1.0 - std::exp(-3.0)), 0.05);
        EXPECT_NEAR(rise.back(), 53.0, 1e-9);

        // Knob back to the centre: 53·e^(−t/20 ms), snapping to exactly 0 once below 1e-8 dB
        // (after about 20 ms · ln(53e8) ≈ 0.45 s); from then on the output is untouched.
        Signal out = stretch;
        const auto fall = run(gate, stretch, 1.0, 0.0, &out);
        EXPECT_NEAR(at(fall, 0.020), 53.0 * std::exp(-1.0), 0.05);
        EXPECT_NEAR(at(fall, 0.060), 53.0 * std::exp(-3.0), 0.05);
        EXPECT_GT(at(fall, 0.40), 0.0);
        EXPECT_EQ(at(fall, 0.46), 0.0);
        const auto snapped = static_cast<std::size_t>(std::lround(0.46 * fs));
        for (std::size_t i = snapped; i < fall.size(); ++i) {
            ASSERT_EQ(fall[i], 0.0);
            ASSERT_EQ(out.left[i], stretch.left[i]);
            ASSERT_EQ(out.right[i], stretch.right[i]);
        }
    }
}

struct BassCase {
    const char* name;
    double bassLeft, bassRight, bassHz;
    bool heldOpen;
};

// More than a quarter of the power below 350 Hz, in either channel: the gate stays open. A share
// below 8 % (here about 5 %) without a level jump does not hold it.
const BassCase bassCases[] = {
    {"bass line in both channels", 0.3, 0.3, 110.0, true},
    {"bass line in the left channel only", 0.3, 0.0, 110.0, true},
    {"bass line in the right channel only", 0.0, 0.3, 80.0, true},
    {"low voice fundamental", 0.2, 0.2, 180.0, true},
    {"faint hum under the noise", 0.03, 0.03, 110.0, false},
};

TEST(BackgroundGate, StrongBassHoldsTheGateOpen)
{
    for (const BassCase& c : bassCases) {
        for (double fs : engineRatesHz) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << fs);
            BackgroundGate gate = preparedGate(fs);
            // The engine keeps the detector running at the centre, so the trackers know the bass
            // before the knob is raised.
            const Signal lead = makeSignal(fs, 0.1, 0.1, c.bassLeft, c.bassRight, c.bassHz, 1);
            for (std::size_t i = 0; i < lead.left.size(); ++i)
                gate.permission(lead.left[i], lead.right[i]);
            const Signal in = makeSignal(fs, 0.5, 0.1, c.bassLeft, c.bassRight, c.bassHz, 2);
            Signal out = in;
            const auto attenuation = run(gate, in, 1.0, 53.0, &out);
            if (!c.heldOpen) {
                EXPECT_NEAR(attenuation.back(), 53.0, 1e-3);
                continue;
            }
            for (double a : attenuation)
                ASSERT_EQ(a, 0.0);
            EXPECT_EQ(out.left, in.left);
            EXPECT_EQ(out.right, in.right);
        }
    }
}

TEST(BackgroundGate, NonFiniteAlignedSamplesReadAsZero)
{
    const double fs = 48000.0;
    BackgroundGate withNaN = preparedGate(fs);
    BackgroundGate withZero = preparedGate(fs);
    const Signal in = makeSignal(fs, 0.1, 0.1);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        const bool poison = i % 100 == 0;
        float l1 = in.left[i], r1 = in.right[i], l2 = l1, r2 = r1;
        withNaN.apply(poison ? bad[(i / 100) % 3] : in.left[i], poison ? bad[(i / 100 + 1) % 3] : in.right[i], 1.0,
                      53.0, l1, r1);
        withZero.apply(poison ? 0.0f : in.left[i], poison ? 0.0f : in.right[i], 1.0, 53.0, l2, r2);
        ASSERT_EQ(l1, l2);
        ASSERT_EQ(r1, r2);
    }
    EXPECT_GT(withNaN.gateAttenuation, 50.0);
}

TEST(BackgroundGate, ResetReturnsToThePreparedStateAndKeepsTheCoefficients)
{
    const double fs = 88200.0;
    const BackgroundGate fresh = preparedGate(fs);
    BackgroundGate used = fresh;
    run(used, makeSignal(fs, 0.1, 0.1, 0.2, 0.0), 0.7, 40.0);
    ASSERT_GT(used.gateAttenuation, 0.0);
    used.reset();
    const Signal in = makeSignal(fs, 0.1, 0.1, 0.0, 0.0, 110.0, 9);
    BackgroundGate reference = fresh;
    EXPECT_EQ(run(used, in, 1.0, 53.0), run(reference, in, 1.0, 53.0));
}

// The engine's gate step over a block gives exactly what its rule gives sample by sample (apply
// while there is depth or the attenuation is releasing, else permission with the weight held at 0),
// on every vector path, whatever the block lengths: through knob moves to the centre and back, a
// non-finite depth, bass stretches, weights outside 0..1 or non-finite, and non-finite samples.
TEST(BackgroundGate, BlockStepMatchesTheSampleBySampleRuleBitForBit)
{
    struct Pair {
        float left, right;
    };
    const double fs = 48000.0;
    const Signal noise = makeSignal(fs, 1.5, 0.1, 0.0, 0.0, 110.0, 3);
    const Signal bass = makeSignal(fs, 1.5, 0.1, 0.3, 0.1, 90.0, 4);
    const std::size_t n = noise.left.size();
    std::vector<Pair> aligned(n);
    std::vector<double> weights(n);
    std::vector<double> depths(n);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uniform(-0.2, 1.2);
    for (std::size_t i = 0; i < n; ++i) {
        const bool bassy = (i / 9000) % 3 == 2;
        aligned[i] = {bassy ? bass.left[i] : noise.left[i], bassy ? bass.right[i] : noise.right[i]};
        if (i % 997 == 0)
            aligned[i].left = std::numeric_limits<float>::quiet_NaN();
        weights[i] = (i / 4000) % 2 == 0 ? 1.0 : uniform(rng);
        if (i % 1231 == 0)
            weights[i] = std::numeric_limits<double>::quiet_NaN();
        // Depth per block below: 53, the centre (release and snap), 20, +inf, the centre again, 35.
        const double schedule[] = {53.0, 0.0, 20.0, std::numeric_limits<double>::infinity(), 0.0, 35.0};
        depths[i] = schedule[std::min<std::size_t>(i * 6 / n, 5)];
    }
    const std::size_t lengths[] = {1, 3, 64, 17, 200, 2, 511, 65, 7};

    for (const bool baseline : {true, false}) {
        SCOPED_TRACE(baseline ? "baseline path" : "processor's path");
        simd::useBaselineOnlyForTests(baseline);
        BackgroundGate block = preparedGate(fs);
        simd::useBaselineOnlyForTests(false);
        BackgroundGate single = preparedGate(fs);
        BackgroundGate::GainMemo blockMemo, singleMemo;
        std::vector<float> outBlockL(noise.left), outBlockR(noise.right), outSingleL(noise.left),
            outSingleR(noise.right);
        std::size_t at = 0;
        for (std::size_t b = 0; at < n; ++b) {
            const auto count = static_cast<std::int32_t>(std::min<std::size_t>(lengths[b % 9], n - at));
            // A block keeps one depth, as the engine's slices do.
            const double depth = depths[at];
            for (std::int32_t k = 0; k < count; ++k) {
                const std::size_t i = at + static_cast<std::size_t>(k);
                if (depth > 0.0 || single.gateAttenuation > 0.0) {
                    single.apply(aligned[i].left, aligned[i].right, weights[i], depth, outSingleL[i], outSingleR[i],
                                 singleMemo);
                } else {
                    single.permission(aligned[i].left, aligned[i].right);
                    single.gateWeight = 0.0;
                }
            }
            block.run(aligned.data() + at, weights.data() + at, count, depth, outBlockL.data() + at,
                      outBlockR.data() + at, blockMemo);
            at += static_cast<std::size_t>(count);
            ASSERT_EQ(std::memcmp(&block, &single, 20 * sizeof(double)), 0) << "after sample " << at;
        }
        EXPECT_EQ(std::memcmp(outBlockL.data(), outSingleL.data(), n * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(outBlockR.data(), outSingleR.data(), n * sizeof(float)), 0);
        // The run did gate: most samples outside the bass stretches carry a gain.
        std::size_t gained = 0;
        for (std::size_t i = 0; i < n; ++i)
            gained += outBlockL[i] != noise.left[i];
        EXPECT_GT(gained, n / 3);
    }
}

} // namespace
} // namespace zel::dsp
