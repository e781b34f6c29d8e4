// The whole engine through its frame on synthetic voice-like material: host blocking never changes
// the sound, and the knob does what it promises to background noise and to voice.
// Seconds of audio per case: labelled slow, run natively only.

#include "dsp/engine_frame.h"
#include "dsp/restoration_engine.h"
#include "engine_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

namespace zel::dsp {
namespace {

using signals::Automation;
using signals::render;
using signals::toChannels;

constexpr double rate = 48000.0;
constexpr std::int64_t latency = 27103;

// Voiced bursts of 0.5 s at about −12 dBFS over steady broadband noise at about −50 dBFS.
struct Material {
    std::vector<double> left, right;
    std::vector<std::pair<std::size_t, std::size_t>> bursts; // [start, end) in input samples
};

Material voiceOverNoise(double seconds, double noiseAmplitude, std::uint64_t seed)
{
    Material m;
    const auto length = static_cast<std::size_t>(seconds * rate);
    m.left = signals::whiteNoise(length, noiseAmplitude, seed);
    m.right = signals::whiteNoise(length, noiseAmplitude, seed + 1);
    const auto burst = static_cast<std::size_t>(0.5 * rate);
    const auto cycle = static_cast<std::size_t>(1.6 * rate);
    for (std::size_t start = static_cast<std::size_t>(0.3 * rate); start + burst < length; start += cycle) {
        const double pitch = 110.0 + 20.0 * static_cast<double>(m.bursts.size() % 3);
        signals::addVoicedBurst(m.left, rate, start, burst, 0.35, pitch);
        signals::addVoicedBurst(m.right, rate, start, burst, 0.3, pitch);
        m.bursts.emplace_back(start, start + burst);
    }
    return m;
}

TEST(EnginePipeline, HostBlockingNeverChangesTheSound)
{
    const Material m = voiceOverNoise(2.2, 0.004, 41);
    const auto input = toChannels<float>(m.left, m.right);
    // Knob and bypass moves at fixed positions, some inside glides of others.
    const std::vector<Automation> plan = {
        {0, 0.5, false},          {latency + 3000, 1.0, false}, {latency + 3100, 0.8, false},
        {latency + 20000, 0.2, false}, {latency + 30000, 0.2, true}, {latency + 30100, 0.9, false},
        {latency + 52000, 0.5, false}, {latency + 70001, 1.0, false}};

    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(rate, 4096, 2));
    const auto reference = render(frame, input, {4096}, plan);

    struct Case {
        const char* name;
        std::int32_t maxBlock;
        std::vector<std::int32_t> blocks;
    };
    signals::Noise sizes(42);
    std::vector<std::int32_t> randomMix;
    for (int i = 0; i < 200; ++i)
        randomMix.push_back(1 + static_cast<std::int32_t>(sizes.nextBelow(i % 5 == 0 ? 4096 : 300)));
    const Case cases[] = {{"1", 4096, {1}},          {"7", 7, {7}},        {"64", 64, {64}},
                          {"512", 512, {512}},       {"2048", 2048, {2048}}, {"random mix", 4096, randomMix},
                          {"random mix, set up for 1000", 1000, {1000, 3, 999, 17, 500}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(frame.prepare(rate, c.maxBlock, 2));
        std::vector<std::int32_t> blocks = c.blocks;
        for (auto& b : blocks)
            b = std::min(b, c.maxBlock);
        const auto output = render(frame, input, blocks, plan);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            std::size_t firstDifference = output[ch].size();
            for (std::size_t i = 0; i < output[ch].size() && firstDifference == output[ch].size(); ++i)
                if (std::memcmp(&output[ch][i], &reference[ch][i], sizeof(float)) != 0)
                    firstDifference = i;
            EXPECT_EQ(firstDifference, output[ch].size()) << "channel " << ch;
        }
    }
}

double rmsDb(const std::vector<double>& x, std::size_t begin, std::size_t end)
{
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i)
        sum += x[i] * x[i];
    return 10.0 * std::log10(std::max(sum / static_cast<double>(end - begin), 1e-30));
}

// Eighth-order Butterworth high-pass (four RBJ sections), to measure the band above 300 Hz.
std::vector<double> highPassed(const std::vector<double>& x, double cutoffHz)
{
    std::vector<double> y = x;
    for (double q : {0.50979557910416, 0.60134488693505, 0.89997622313642, 2.56291544774151}) {
        const double w = 2.0 * std::numbers::pi * cutoffHz / rate;
        const double alpha = std::sin(w) / (2.0 * q), c = std::cos(w), a0 = 1.0 + alpha;
        const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
        const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        double s1 = 0.0, s2 = 0.0;
        for (double& v : y) {
            const double in = v, out = b0 * in + s1;
            s1 = b1 * in - a1 * out + s2;
            s2 = b2 * in - a2 * out;
            v = out;
        }
    }
    return y;
}

// Level change (dB) of the noise between bursts and of the voiced bursts, per stretch, measured on
// the output against the input it came from (one latency earlier). Stretches skip 150 ms at each
// edge, where the gate and the expander open and close.
struct Levels {
    std::vector<double> noiseChangeDb, voiceChangeDb;
};

Levels measure(const Material& m, double amount, double bandFromHz = 0.0)
{
    EngineFrame frame;
    EXPECT_TRUE(frame.prepare(rate, 512, 2));
    const std::size_t length = m.left.size() + static_cast<std::size_t>(latency);
    auto padded = m;
    padded.left.resize(length, 0.0);
    padded.right.resize(length, 0.0);
    const auto rendered = render(frame, toChannels<float>(padded.left, padded.right), {512}, {Automation{0, amount, false}});
    std::vector<double> out(rendered[0].begin(), rendered[0].end());
    if (bandFromHz > 0.0) {
        out = highPassed(out, bandFromHz);
        padded.left = highPassed(padded.left, bandFromHz);
    }
    const auto edge = static_cast<std::size_t>(0.15 * rate);
    const auto lag = static_cast<std::size_t>(latency);
    Levels levels;
    for (std::size_t b = 0; b < m.bursts.size(); ++b) {
        const auto [start, end] = m.bursts[b];
        levels.voiceChangeDb.push_back(rmsDb(out, start + edge + lag, end - edge + lag) -
                                       rmsDb(padded.left, start + edge, end - edge));
        const std::size_t gapEnd = b + 1 < m.bursts.size() ? m.bursts[b + 1].first : m.left.size();
        if (gapEnd > end + 2 * edge)
            levels.noiseChangeDb.push_back(rmsDb(out, end + edge + lag, gapEnd - edge + lag) -
                                           rmsDb(padded.left, end + edge, gapEnd - edge));
    }
    return levels;
}

void print(const char* what, const std::vector<double>& values)
{
    std::printf("%s:", what);
    for (double v : values)
        std::printf(" %+.1f", v);
    std::printf(" dB\n");
}

TEST(EnginePipeline, KnobAtTheTopRemovesNoiseBetweenBurstsAndKeepsTheVoice)
{
    const Material m = voiceOverNoise(8.2, 0.004, 43);
    const Levels top = measure(m, 1.0);
    print("+100 noise", top.noiseChangeDb);
    print("+100 voice", top.voiceChangeDb);
    ASSERT_GE(top.noiseChangeDb.size(), 4u);
    // Once settled (from the third gap on) the background is at least 40 dB down.
    for (std::size_t g = 2; g < top.noiseChangeDb.size(); ++g)
        EXPECT_LE(top.noiseChangeDb[g], -40.0) << "gap " << g;
    for (std::size_t b = 1; b < top.voiceChangeDb.size(); ++b)
        EXPECT_NEAR(top.voiceChangeDb[b], 0.0, 1.0) << "burst " << b;
}

TEST(EnginePipeline, KnobAtTheCentreLowersNoiseAndKeepsTheVoice)
{
    const Material m = voiceOverNoise(8.2, 0.004, 45);
    // Measured above 500 Hz (eighth order), clear of the attenuator's ramp up to 300 Hz.
    const Levels centre = measure(m, 0.5, 500.0);
    print("centre noise", centre.noiseChangeDb);
    print("centre voice", centre.voiceChangeDb);
    ASSERT_GE(centre.noiseChangeDb.size(), 4u);
    for (std::size_t g = 2; g < centre.noiseChangeDb.size(); ++g)
        EXPECT_LE(centre.noiseChangeDb[g], -7.0) << "gap " << g;
    for (std::size_t b = 1; b < centre.voiceChangeDb.size(); ++b)
        EXPECT_NEAR(centre.voiceChangeDb[b], 0.0, 1.0) << "burst " << b;
}

// The expander's attenuation rises in the gaps and, inside the bursts, decays all the way to exactly
// 0 dB (gain exactly 1) rather than lingering at a tiny value.
TEST(EnginePipeline, ExpanderReturnsToExactlyNoAttenuationInsideVoice)
{
    const Material m = voiceOverNoise(5.0, 0.004, 47);
    const auto input = toChannels<float>(m.left, m.right);
    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(rate, 256, 2));
    std::vector<float> outLeft(256), outRight(256);
    const auto edge = static_cast<std::size_t>(0.15 * rate);
    std::size_t checkedVoice = 0, checkedGaps = 0;
    for (std::size_t p = 0; p + 256 <= m.left.size(); p += 256) {
        const float* in[2] = {input[0].data() + p, input[1].data() + p};
        float* out[2] = {outLeft.data(), outRight.data()};
        frame.process32(in, out, 256, 0.5, false);
        // The last output sample of this block came from input sample p + 255 − latency.
        const auto last = static_cast<std::int64_t>(p + 255) - latency;
        if (last < 0)
            continue;
        const auto source = static_cast<std::size_t>(last);
        for (std::size_t b = 0; b < m.bursts.size(); ++b) {
            const auto [start, end] = m.bursts[b];
            const double attenuation = frame.restorationEngine().expanderAttenuationDb();
            if (source >= start + edge && source + edge < end) {
                ASSERT_EQ(attenuation, 0.0) << "input sample " << source;
                ++checkedVoice;
            }
            const std::size_t gapEnd = b + 1 < m.bursts.size() ? m.bursts[b + 1].first : m.left.size();
            if (b > 0 && source >= end + edge && source + edge < gapEnd) {
                EXPECT_GT(attenuation, 3.0) << "input sample " << source;
                ++checkedGaps;
            }
        }
    }
    EXPECT_GT(checkedVoice, 100u);
    EXPECT_GT(checkedGaps, 100u);
}

} // namespace
} // namespace zel::dsp
