// The engine frame as the plug-in shell sees it: set-up refusals, the reported figures, the exact
// latency of the dry path, the bypass glide, missing buffers and untrusted input.

#include "dsp/engine_frame.h"
#include "dsp/engine_limits.h"
#include "engine_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace zel::dsp {
namespace {

using signals::Automation;
using signals::render;
using signals::toChannels;
using signals::whiteNoise;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t latency48k = findEngineRate(48000.0)->latencySamples;

TEST(EngineFrame, RefusesUnsupportedSetUpsAndReportsNothing)
{
    struct Case {
        double rate;
        std::int32_t block;
        std::int32_t channels;
    };
    const Case cases[] = {{32000.0, 512, 2}, {48000.0, 0, 2},   {48000.0, 512, 3},  {48000.0, -1, 1},
                          {48000.0, 512, 0}, {48000.5, 512, 2}, {192000.0, 512, 2}, {nan, 512, 2},
                          {inf, 512, 1},     {22050.0, 512, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.block << " samples, " << c.channels << " channels");
        EngineFrame frame;
        ASSERT_TRUE(frame.prepare(48000.0, 256, 2)); // a refusal also undoes an earlier set-up
        EXPECT_FALSE(frame.prepare(c.rate, c.block, c.channels));
        EXPECT_EQ(frame.latencySamples(), 0);
        EXPECT_EQ(frame.tailSamples(), 0);

        // Not prepared: processing leaves the outputs untouched.
        std::vector<float> left(64, 0.25f), right(64, 0.25f), outLeft(64, 7.0f), outRight(64, 7.0f);
        const float* in[2] = {left.data(), right.data()};
        float* out[2] = {outLeft.data(), outRight.data()};
        frame.process32(in, out, 64, 0.5, false);
        frame.reset();
        frame.process32(in, out, 64, 0.5, false);
        EXPECT_EQ(outLeft, std::vector<float>(64, 7.0f));
        EXPECT_EQ(outRight, std::vector<float>(64, 7.0f));
    }
}

TEST(EngineFrame, ReportsLatencyAndTailPerRate)
{
    // engineRates holds the figures (checked against their rule where they are defined).
    for (const EngineRate& c : engineRates) {
        for (std::int32_t channels : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << c.sampleRateHz << " Hz, " << channels << " channels");
            EngineFrame frame;
            EXPECT_EQ(frame.latencySamples(), 0);
            ASSERT_TRUE(frame.prepare(c.sampleRateHz, 4096, channels));
            EXPECT_EQ(frame.latencySamples(), c.latencySamples);
            EXPECT_EQ(frame.tailSamples(), c.tailSamples);
            // The figures do not depend on the host's block size.
            ASSERT_TRUE(frame.prepare(c.sampleRateHz, 1, channels));
            EXPECT_EQ(frame.latencySamples(), c.latencySamples);
            EXPECT_EQ(frame.tailSamples(), c.tailSamples);
        }
    }
}

// At −100 or under bypass the output is the input delayed by exactly the latency, sample for
// sample, whatever the width, channel count and host blocking.
template <typename Sample>
void expectDelayedDry(double rate, std::int32_t channels, double amount, bool bypass, std::int32_t hostBlock)
{
    SCOPED_TRACE(::testing::Message() << rate << " Hz, " << channels << " ch, " << 8 * sizeof(Sample) << "-bit, amount "
                                      << amount << (bypass ? ", bypass" : "") << ", blocks of " << hostBlock);
    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(rate, hostBlock, channels));
    const auto latency = static_cast<std::size_t>(frame.latencySamples());
    const std::size_t length = latency + 3000;
    auto input = toChannels<Sample>(whiteNoise(length, 0.5, 1), whiteNoise(length, 0.3, 2));
    input.resize(static_cast<std::size_t>(channels));
    const auto output = render(frame, input, {hostBlock}, {Automation{0, amount, bypass}});
    for (std::size_t c = 0; c < input.size(); ++c) {
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const Sample expected = i < latency ? Sample(0) : input[c][i - latency];
            mismatches += output[c][i] != expected ? 1u : 0u;
        }
        EXPECT_EQ(mismatches, 0u) << "channel " << c;
    }
}

TEST(EngineFrame, DryPathIsTheInputDelayedByTheLatency)
{
    expectDelayedDry<float>(48000.0, 1, 0.0, false, 512);
    expectDelayedDry<double>(48000.0, 2, 0.0, false, 333);
    expectDelayedDry<float>(48000.0, 2, 1.0, true, 4096);
    expectDelayedDry<double>(48000.0, 1, 0.5, true, 2048);
    expectDelayedDry<double>(44100.0, 2, 0.0, false, 1024);
    expectDelayedDry<float>(96000.0, 1, 0.75, true, 4096);
}

// Runs the same stereo input with three automation plans and hands back the 64-bit outputs.
struct ThreeRuns {
    std::vector<std::vector<double>> dry, wet, mixed;
};

ThreeRuns renderDryWetAndMixed(const std::vector<Automation>& mixedPlan, std::size_t length, double wetAmount)
{
    const auto input = toChannels<double>(whiteNoise(length, 0.5, 3), whiteNoise(length, 0.4, 4));
    ThreeRuns runs;
    EngineFrame frame;
    EXPECT_TRUE(frame.prepare(48000.0, 512, 2));
    runs.dry = render(frame, input, {512}, {Automation{0, wetAmount, true}});
    frame.reset();
    runs.wet = render(frame, input, {512}, {Automation{0, wetAmount, false}});
    frame.reset();
    runs.mixed = render(frame, input, {512}, mixedPlan);
    return runs;
}

TEST(EngineFrame, BypassGlidesLinearlyFromTheCallThatCarriesTheChange)
{
    constexpr std::int64_t change = latency48k + 1500; // after the latency, so both paths carry signal
    constexpr std::int64_t ramp = 240;                 // 5 ms at 48 kHz
    const std::size_t length = static_cast<std::size_t>(change + 2 * ramp + 500);
    const auto runs = renderDryWetAndMixed({{0, 0.5, false}, {change, 0.5, true}}, length, 0.5);
    double largestError = 0.0;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < length; ++i) {
            const auto k = static_cast<std::int64_t>(i);
            // The first sample of the call already moves one step: mix = 1 − (k − change + 1) / ramp.
            const double mix = k < change ? 1.0 : std::max(0.0, 1.0 - static_cast<double>(k - change + 1) / ramp);
            const double d = runs.dry[c][i], w = runs.wet[c][i];
            const double expected = mix == 0.0 ? d : (mix == 1.0 ? w : d + mix * (w - d));
            largestError = std::max(largestError, std::abs(runs.mixed[c][i] - expected));
            if (mix == 0.0 || mix == 1.0) {
                ASSERT_EQ(runs.mixed[c][i], expected) << "channel " << c << " sample " << i;
            }
        }
    EXPECT_LT(largestError, 1e-12);
}

TEST(EngineFrame, FirstCallAfterResetTakesItsMixAtOnce)
{
    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(44100.0, 64, 1));
    std::vector<float> in(64, 0.1f), out(64);
    const float* ins[1] = {in.data()};
    float* outs[1] = {out.data()};
    for (const bool bypass : {true, false}) {
        frame.reset();
        frame.process32(ins, outs, 1, 0.3, bypass);
        EXPECT_EQ(frame.currentMix(), bypass ? 0.0 : 0.6);
    }
    // Later changes glide over 5 ms: 221 samples at 44.1 kHz, the last one landing exactly.
    frame.process32(ins, outs, 1, 1.0, false);
    EXPECT_NEAR(frame.currentMix(), 0.6 + 0.4 / 221.0, 1e-15);
    for (int i = 1; i < 221; i += 64)
        frame.process32(ins, outs, std::min(64, 221 - i), 1.0, false);
    EXPECT_EQ(frame.currentMix(), 1.0);
}

TEST(EngineFrame, KnobInTheNegativeHalfBlendsEngineAndDry)
{
    // a = 0.25 (−50) is half engine, half dry from the first sample (no glide after a reset).
    const std::size_t length = latency48k + 2000;
    const auto runs = renderDryWetAndMixed({{0, 0.25, false}}, length, 0.5);
    double largestError = 0.0;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < length; ++i)
            largestError = std::max(largestError, std::abs(runs.mixed[c][i] - 0.5 * (runs.dry[c][i] + runs.wet[c][i])));
    EXPECT_LT(largestError, 1e-12);
}

TEST(EngineFrame, OutputIsSilentForOneLatencyAfterReset)
{
    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(48000.0, 1024, 2));
    const auto latency = static_cast<std::size_t>(frame.latencySamples());
    const auto loud = toChannels<float>(whiteNoise(latency + 1, 0.9, 5), whiteNoise(latency + 1, 0.9, 6));
    const auto before = toChannels<float>(whiteNoise(5000, 0.9, 7), whiteNoise(5000, 0.9, 8));
    for (double amount : {0.0, 0.25, 0.5, 1.0}) {
        SCOPED_TRACE(::testing::Message() << "amount " << amount);
        render(frame, before, {1024}, {Automation{0, 0.1, false}}); // leave dry and engine state behind
        frame.reset();
        const auto out = render(frame, loud, {1024}, {Automation{0, amount, false}});
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(std::count(out[c].begin(), out[c].begin() + static_cast<std::ptrdiff_t>(latency), 0.0f),
                      static_cast<std::ptrdiff_t>(latency));
        }
        if (amount < 0.5) { // the dry share of the first input sample arrives right after
            EXPECT_NE(out[0][latency], 0.0f);
        }
    }
}

TEST(EngineFrame, MonoFeedsItsChannelToBothEngineInputs)
{
    const std::size_t length = latency48k + 4000;
    const auto voice = whiteNoise(length, 0.4, 7);
    EngineFrame mono, stereo;
    ASSERT_TRUE(mono.prepare(48000.0, 512, 1));
    ASSERT_TRUE(stereo.prepare(48000.0, 512, 2));
    const std::vector<Automation> plan = {{0, 0.5, false}, {20000, 1.0, false}};
    const auto monoOut = render(mono, std::vector<std::vector<float>>{toChannels<float>(voice, voice)[0]}, {512}, plan);
    const auto stereoOut = render(stereo, toChannels<float>(voice, voice), {512}, plan);
    EXPECT_EQ(monoOut[0], stereoOut[0]);
    EXPECT_EQ(stereoOut[0], stereoOut[1]);
}

TEST(EngineFrame, MissingBuffersReadAsSilenceAndAreNotWritten)
{
    const std::size_t length = latency48k + 3000;
    const auto input = toChannels<float>(whiteNoise(length, 0.5, 8), whiteNoise(length, 0.5, 9));
    const auto silence = toChannels<float>(std::vector<double>(length), std::vector<double>(length));
    const auto rightSilent = toChannels<float>(whiteNoise(length, 0.5, 8), std::vector<double>(length));
    const std::vector<Automation> plan = {{0, 0.4, false}};

    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(48000.0, 700, 2));
    const auto expectedSilence = render(frame, silence, {700}, plan);
    frame.reset();
    const auto expectedRightSilent = render(frame, rightSilent, {700}, plan);
    frame.reset();
    const auto expectedFull = render(frame, input, {700}, plan);

    // Null input array, then a null right channel.
    frame.reset();
    std::vector<std::vector<float>> out(2, std::vector<float>(length));
    for (std::size_t p = 0; p < length; p += 700) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(700, length - p));
        float* outs[2] = {out[0].data() + p, out[1].data() + p};
        frame.process32(nullptr, outs, n, 0.4, false);
    }
    EXPECT_EQ(out, expectedSilence);
    frame.reset();
    for (std::size_t p = 0; p < length; p += 700) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(700, length - p));
        const float* ins[2] = {input[0].data() + p, nullptr};
        float* outs[2] = {out[0].data() + p, out[1].data() + p};
        frame.process32(ins, outs, n, 0.4, false);
    }
    EXPECT_EQ(out, expectedRightSilent);

    // Null output array for the first part, then a null right output: the engine and the dry line
    // keep running, the missing outputs stay untouched.
    frame.reset();
    out.assign(2, std::vector<float>(length, 5.0f));
    const std::size_t split = latency48k + 1000;
    for (std::size_t p = 0; p < length; p += 700) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(700, length - p));
        const float* ins[2] = {input[0].data() + p, input[1].data() + p};
        float* outs[2] = {out[0].data() + p, nullptr};
        frame.process32(ins, p < split ? nullptr : outs, n, 0.4, false);
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (i < (split + 699) / 700 * 700)
            ASSERT_EQ(out[0][i], 5.0f) << i;
        else
            ASSERT_EQ(out[0][i], expectedFull[0][i]) << i;
        ASSERT_EQ(out[1][i], 5.0f) << i;
    }
}

template <typename Sample>
void expectFiniteOnUntrustedInput(double amount)
{
    SCOPED_TRACE(::testing::Message() << 8 * sizeof(Sample) << "-bit, amount " << amount);
    const std::size_t length = latency48k + 6000;
    auto left = whiteNoise(length, 0.3, 10), right = whiteNoise(length, 0.3, 11);
    const double hostile[] = {nan, inf, -inf, 1e30, -1e30, 1e12, -3e12, std::numeric_limits<double>::denorm_min()};
    for (std::size_t i = 0; i < length; i += 37) {
        left[i] = hostile[(i / 37) % 8];
        right[(i * 7) % length] = hostile[(i / 37 + 3) % 8];
    }
    // A run of NaN long enough to fill a whole analysis frame.
    for (std::size_t i = 500; i < 3000; ++i)
        right[i] = nan;
    const auto input = toChannels<Sample>(left, right);
    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(48000.0, 2048, 2));
    const auto out = render(frame, input, {2048}, {Automation{0, amount, false}});
    std::size_t nonFinite = 0;
    for (const auto& channel : out)
        for (Sample x : channel)
            nonFinite += std::isfinite(x) ? 0u : 1u;
    EXPECT_EQ(nonFinite, 0u);
    if (amount == 0.0) {
        // The dry path reads non-finite samples as 0 and passes huge finite ones unclamped.
        const std::size_t latency = latency48k;
        for (std::size_t i = 0; i + latency < length; ++i) {
            const double x = static_cast<double>(input[0][i]);
            ASSERT_EQ(static_cast<double>(out[0][i + latency]), std::isfinite(x) ? x : 0.0) << i;
        }
    }
}

TEST(EngineFrame, UntrustedSamplesNeverMakeTheOutputNonFinite)
{
    expectFiniteOnUntrustedInput<float>(0.0);
    expectFiniteOnUntrustedInput<double>(0.0);
    expectFiniteOnUntrustedInput<float>(0.5);
    expectFiniteOnUntrustedInput<double>(1.0);
}

// The engine works with denormals-are-zero, so a subnormal input sample is silence of its sign to
// it, however it reaches the engine (a float, a double below the float range, in whole vectors or
// in the scalar rest of a block): the output is the one of the same input with those zeros.
template <typename Sample>
void expectSubnormalInputReadAsSignedZero(double amount)
{
    SCOPED_TRACE(::testing::Message() << 8 * sizeof(Sample) << "-bit, amount " << amount);
    const std::size_t length = latency48k + 4000;
    auto left = whiteNoise(length, 0.3, 20), right = whiteNoise(length, 0.3, 21);
    auto leftZeros = left, rightZeros = right;
    const double tiny[] = {static_cast<double>(std::numeric_limits<float>::denorm_min()),
                           -0.5 * static_cast<double>(std::numeric_limits<float>::min()),
                           0.99 * static_cast<double>(std::numeric_limits<float>::min()),
                           -std::numeric_limits<double>::denorm_min(), 1e-300};
    for (std::size_t i = 3; i < length; i += 5) {
        const double x = tiny[(i / 5) % std::size(tiny)];
        (i % 2 == 0 ? left : right)[i] = x;
        (i % 2 == 0 ? leftZeros : rightZeros)[i] = std::copysign(0.0, x);
    }
    // Runs of subnormal samples longer than a vector, at the start of blocks and across them.
    for (std::size_t i = latency48k; i < latency48k + 40; ++i) {
        left[i] = tiny[i % 3];
        leftZeros[i] = std::copysign(0.0, tiny[i % 3]);
    }
    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(48000.0, 512, 2));
    const std::vector<std::int32_t> blocks = {333, 7, 1, 512, 6};
    const auto out = render(frame, toChannels<Sample>(left, right), blocks, {Automation{0, amount, false}});
    frame.reset();
    const auto expected =
        render(frame, toChannels<Sample>(leftZeros, rightZeros), blocks, {Automation{0, amount, false}});
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < length; ++i)
            ASSERT_EQ(std::memcmp(&out[c][i], &expected[c][i], sizeof(Sample)), 0)
                << "channel " << c << ", sample " << i;
}

TEST(EngineFrame, SubnormalInputIsSilenceOfItsSignToTheEngine)
{
    expectSubnormalInputReadAsSignedZero<float>(0.5);
    expectSubnormalInputReadAsSignedZero<double>(0.5);
    expectSubnormalInputReadAsSignedZero<float>(1.0);
}

// Finite amounts outside 0..1 clamp; every non-finite one (NaN, ±Inf) reads as the centre, "Auto".
TEST(EngineFrame, OutOfRangeAmountsAreReadAsTheNearestKnobPosition)
{
    const std::size_t length = latency48k + 1500;
    const auto input = toChannels<double>(whiteNoise(length, 0.5, 12), whiteNoise(length, 0.2, 13));
    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(48000.0, 1000, 2));
    std::map<double, std::vector<std::vector<double>>> meantOutputs;
    for (double meant : {0.0, 0.5, 1.0}) {
        frame.reset();
        meantOutputs[meant] = render(frame, input, {1000}, {Automation{0, meant, false}});
    }
    struct Case {
        double given, meant;
    };
    for (const Case c : {Case{nan, 0.5}, Case{-3.0, 0.0}, Case{7.0, 1.0}, Case{-inf, 0.5}, Case{inf, 0.5}}) {
        SCOPED_TRACE(::testing::Message() << "amount " << c.given);
        const auto& expected = meantOutputs[c.meant];
        frame.reset();
        const auto actual = render(frame, input, {1000}, {Automation{0, c.given, false}});
        EXPECT_EQ(actual, expected);
    }
}

} // namespace
} // namespace zel::dsp
