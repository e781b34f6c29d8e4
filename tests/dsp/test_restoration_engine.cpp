// The engine pipeline on its own: set-up figures and refusals, the amount glide, the warm-up that
// makes the output start exactly one latency after a reset, and untrusted input.

#include "dsp/engine_limits.h"
#include "dsp/restoration_engine.h"
#include "engine_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zel::dsp {
namespace {

using signals::whiteNoise;

TEST(RestorationEngine, SetUpFiguresPerRate)
{
    struct Case {
        double rate;
        std::int32_t lookAhead;
        std::size_t ring;
    };
    const Case cases[] = {{44100.0, 353, 32768}, {48000.0, 384, 32768}, {88200.0, 706, 65536}, {96000.0, 768, 65536}};
    RestorationEngine engine;
    EXPECT_EQ(engine.latencySamples(), 0);
    EXPECT_EQ(engine.tailSamples(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz");
        ASSERT_TRUE(engine.prepare(c.rate, 4096));
        EXPECT_EQ(engine.latencySamples(), findEngineRate(c.rate)->latencySamples);
        EXPECT_EQ(engine.tailSamples(), findEngineRate(c.rate)->tailSamples);
        EXPECT_EQ(engine.lookAheadSamples(), c.lookAhead);
        EXPECT_EQ(engine.ringSamples(), c.ring);
        EXPECT_EQ(engine.subBlockSamples(), maxSubBlockSamples);
        ASSERT_TRUE(engine.prepare(c.rate, 100));
        EXPECT_EQ(engine.subBlockSamples(), 100);
    }
    for (double rate : {32000.0, 22050.0, 192000.0, 47999.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(engine.prepare(rate, 512)) << rate;
        EXPECT_EQ(engine.latencySamples(), 0);
        EXPECT_EQ(engine.tailSamples(), 0);
    }
    EXPECT_FALSE(engine.prepare(48000.0, 0));
    EXPECT_FALSE(engine.prepare(48000.0, -5));
    EXPECT_FALSE(engine.isPrepared());
}

// Feeds the engine one call of up to `count` samples from (left, right) at `position`.
void run(RestorationEngine& engine, const std::vector<float>& left, const std::vector<float>& right,
         std::vector<float>& outLeft, std::vector<float>& outRight, std::size_t position, std::int32_t count,
         double amount)
{
    const auto n = static_cast<std::int32_t>(std::min(static_cast<std::size_t>(count), left.size() - position));
    engine.process(left.data() + position, right.data() + position, outLeft.data() + position,
                   outRight.data() + position, n, amount);
}

TEST(RestorationEngine, KnobStepGlidesTheAmountSampleBySampleOverFiveMilliseconds)
{
    RestorationEngine engine;
    ASSERT_TRUE(engine.prepare(48000.0, 512));
    const std::size_t length = 4096;
    std::vector<float> left(length, 0.0f), right(length, 0.0f), outLeft(length), outRight(length);
    run(engine, left, right, outLeft, outRight, 0, 512, 0.5);
    EXPECT_EQ(engine.smoothedAmount(), 0.5);
    // Feed the step one sample per call to watch every slice of the glide.
    for (std::int32_t k = 1; k <= 260; ++k) {
        run(engine, left, right, outLeft, outRight, 512 + static_cast<std::size_t>(k), 1, 1.0);
        const double expected = k >= 240 ? 1.0 : 0.5 + 0.5 * k / 240.0;
        ASSERT_NEAR(engine.smoothedAmount(), expected, 1e-12) << "sample " << k;
    }
    EXPECT_EQ(engine.smoothedAmount(), 1.0);

    // Within one long call the glide runs the same way and ends exactly on the target.
    run(engine, left, right, outLeft, outRight, 1000, 100, 0.5);
    EXPECT_NEAR(engine.smoothedAmount(), 1.0 - 0.5 * 100 / 240.0, 1e-12);
    run(engine, left, right, outLeft, outRight, 1100, 512, 0.5);
    EXPECT_EQ(engine.smoothedAmount(), 0.5);

    // The first call after a reset takes its amount at once; values outside 0.5..1 clamp.
    engine.reset();
    run(engine, left, right, outLeft, outRight, 0, 10, 3.0);
    EXPECT_EQ(engine.smoothedAmount(), 1.0);
    engine.reset();
    run(engine, left, right, outLeft, outRight, 0, 10, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(engine.smoothedAmount(), 0.5);
}

TEST(RestorationEngine, OutputStartsExactlyOneLatencyAfterReset)
{
    for (double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        RestorationEngine engine;
        ASSERT_TRUE(engine.prepare(rate, 2048));
        const auto latency = static_cast<std::size_t>(engine.latencySamples());
        const std::size_t length = latency + 4096;
        // An impulse on the first sample after some quiet lead-in.
        std::vector<float> left(length, 0.0f), right(length, 0.0f), outLeft(length), outRight(length);
        left.at(0) = 0.8f;
        right.at(0) = -0.6f;
        for (std::size_t p = 0; p < length; p += 2048)
            run(engine, left, right, outLeft, outRight, p, 2048, 0.5);
        for (std::size_t i = 0; i < latency; ++i) {
            ASSERT_EQ(outLeft[i], 0.0f) << i;
            ASSERT_EQ(outRight[i], 0.0f) << i;
        }
        // The impulse comes out at the latency: its largest output sample is the first one.
        std::size_t peak = latency;
        for (std::size_t i = latency; i < length; ++i)
            if (std::abs(outLeft[i]) > std::abs(outLeft[peak]))
                peak = i;
        EXPECT_EQ(peak, latency);
        EXPECT_GT(outLeft[latency], 0.4f);
        EXPECT_LT(outRight[latency], -0.3f);
    }
}

TEST(RestorationEngine, CentreKnobNeverGates)
{
    RestorationEngine engine;
    ASSERT_TRUE(engine.prepare(48000.0, 1024));
    const std::size_t length = static_cast<std::size_t>(engine.latencySamples()) + 96000;
    std::vector<double> l = whiteNoise(length, 0.003, 31), r = whiteNoise(length, 0.003, 32);
    for (std::size_t start = 4000; start + 20000 < length; start += 40000)
        signals::addVoicedBurst(l, 48000.0, start, 20000, 0.3, 140.0);
    std::vector<float> left(l.begin(), l.end()), right(r.begin(), r.end()), outLeft(length), outRight(length);
    for (std::size_t p = 0; p < length; p += 1024) {
        run(engine, left, right, outLeft, outRight, p, 1024, 0.5);
        ASSERT_EQ(engine.gateAttenuationDb(), 0.0) << p;
    }
}

TEST(RestorationEngine, UntrustedAmountsAndSamplesGiveFiniteOutput)
{
    RestorationEngine engine;
    ASSERT_TRUE(engine.prepare(48000.0, 512));
    const std::size_t length = static_cast<std::size_t>(engine.latencySamples()) + 20000;
    std::vector<double> l = whiteNoise(length, 0.2, 33), r = whiteNoise(length, 0.2, 34);
    // The frame hands over finite samples within ±1e12; the engine's own guard still holds.
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             1e12f,
                             -1e12f,
                             3e38f};
    std::vector<float> left(l.begin(), l.end()), right(r.begin(), r.end()), outLeft(length), outRight(length);
    for (std::size_t i = 0; i < length; i += 101)
        (i % 2 ? left : right)[i] = hostile[(i / 101) % 6];
    const double amounts[] = {0.5, 1.0, std::numeric_limits<double>::quiet_NaN(), 0.75, -4.0, 1e300};
    std::size_t nonFinite = 0;
    for (std::size_t p = 0, call = 0; p < length; p += 512, ++call) {
        run(engine, left, right, outLeft, outRight, p, 512, amounts[call % 6]);
    }
    for (std::size_t i = 0; i < length; ++i)
        nonFinite += (std::isfinite(outLeft[i]) && std::isfinite(outRight[i])) ? 0u : 1u;
    EXPECT_EQ(nonFinite, 0u);
    EXPECT_TRUE(std::isfinite(engine.expanderAttenuationDb()));
    EXPECT_TRUE(std::isfinite(engine.gateAttenuationDb()));
}

} // namespace
} // namespace zel::dsp
