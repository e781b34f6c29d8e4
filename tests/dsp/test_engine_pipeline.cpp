// The whole engine through its frame on synthetic voice-like material: host blocking never changes
// the sound, and the knob does what it promises to background noise and to voice.
// Seconds of audio per case: labelled slow, run natively only.

#include "dsp/engine_frame.h"
#include "dsp/engine_limits.h"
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
constexpr std::int64_t latency = findEngineRate(rate)->latencySamples;

// Voiced bursts of 0.5 s at about −12 dBFS over steady broadband noise at about −50 dBFS.
struct Material {
    std::vector<double> left, right;
    std::vector<std::pair<std::size_t, std::size_t>> bursts; // [start, end) in input samples
};

Material voiceOverNoise(double seconds, double noiseAmplitude, std::uint64_t seed, double edgeSeconds = 0.03,
                        double sampleRate = rate)
{
    Material m;
    const auto length = static_cast<std::size_t>(seconds * sampleRate);
    m.left = signals::whiteNoise(length, noiseAmplitude, seed);
    m.right = signals::whiteNoise(length, noiseAmplitude, seed + 1);
    const auto burst = static_cast<std::size_t>(0.5 * sampleRate);
    const auto cycle = static_cast<std::size_t>(1.6 * sampleRate);
    for (std::size_t start = static_cast<std::size_t>(0.3 * sampleRate); start + burst < length; start += cycle) {
        const double pitch = 110.0 + 20.0 * static_cast<double>(m.bursts.size() % 3);
        signals::addVoicedBurst(m.left, sampleRate, start, burst, 0.35, pitch, edgeSeconds);
        signals::addVoicedBurst(m.right, sampleRate, start, burst, 0.3, pitch, edgeSeconds);
        m.bursts.emplace_back(start, start + burst);
    }
    return m;
}

struct Blocking {
    const char* name;
    std::int32_t maxBlock;            // the host's announced maximum (prepare)
    std::vector<std::int32_t> blocks; // the sizes it then uses, cycled
};

// The same input and the same automation points (knob and bypass moves at fixed sample positions,
// some inside the glides of others) must give bit-identical output under every host blocking, and
// again after a reset.
template <typename Sample>
void expectBlockingIndependence(double sampleRate, std::int32_t channels, const std::vector<Blocking>& blockings)
{
    SCOPED_TRACE(::testing::Message() << sampleRate << " Hz, " << channels << " ch, " << 8 * sizeof(Sample) << "-bit");
    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(sampleRate, 4096, channels));
    const std::int64_t lag = frame.latencySamples();
    const auto k = [&](double ms) { return lag + static_cast<std::int64_t>(ms * sampleRate / 1000.0); };
    const Material m = voiceOverNoise(1.7 + static_cast<double>(lag) / sampleRate, 0.004, 41, 0.03, sampleRate);
    auto input = toChannels<Sample>(m.left, m.right);
    input.resize(static_cast<std::size_t>(channels));
    const std::vector<Automation> plan = {{0, 0.5, false},       {k(60), 1.0, false},      {k(62), 0.8, false},
                                          {k(400), 0.2, false},  {k(620), 0.2, true},      {k(622), 0.9, false},
                                          {k(1080), 0.5, false}, {k(1460) + 1, 1.0, false}};
    const auto reference = render(frame, input, {4096}, plan);

    const auto expectReference = [&](const std::vector<std::vector<Sample>>& output) {
        for (std::size_t ch = 0; ch < input.size(); ++ch) {
            std::size_t firstDifference = output[ch].size();
            for (std::size_t i = 0; i < output[ch].size() && firstDifference == output[ch].size(); ++i)
                if (std::memcmp(&output[ch][i], &reference[ch][i], sizeof(Sample)) != 0)
                    firstDifference = i;
            EXPECT_EQ(firstDifference, output[ch].size()) << "channel " << ch;
        }
    };
    for (const Blocking& b : blockings) {
        SCOPED_TRACE(b.name);
        ASSERT_TRUE(frame.prepare(sampleRate, b.maxBlock, channels));
        std::vector<std::int32_t> blocks = b.blocks;
        for (auto& size : blocks)
            size = std::min(size, b.maxBlock);
        expectReference(render(frame, input, blocks, plan));
        // reset() after a run returns to the state right after prepare: the same sound again.
        SCOPED_TRACE("after reset");
        frame.reset();
        expectReference(render(frame, input, blocks, plan));
    }
}

std::vector<std::int32_t> randomSizes(std::uint64_t seed)
{
    signals::Noise sizes(seed);
    std::vector<std::int32_t> mix;
    for (int i = 0; i < 200; ++i)
        mix.push_back(1 + static_cast<std::int32_t>(sizes.nextBelow(i % 5 == 0 ? 4096 : 300)));
    return mix;
}

TEST(EnginePipeline, HostBlockingNeverChangesTheSound)
{
    expectBlockingIndependence<float>(rate, 2,
                                      {{"1", 4096, {1}},
                                       {"7", 7, {7}},
                                       {"64", 64, {64}},
                                       {"512", 512, {512}},
                                       {"2048", 2048, {2048}},
                                       {"random mix", 4096, randomSizes(42)},
                                       {"random mix, set up for 1000", 1000, {1000, 3, 999, 17, 500}}});
    // The other frame size (N = 4096) and the other rate family, more briefly.
    expectBlockingIndependence<double>(96000.0, 1, {{"7", 7, {7}}, {"random mix", 4096, randomSizes(43)}});
    expectBlockingIndependence<double>(44100.0, 2, {{"1", 1, {1}}, {"random mix", 2048, randomSizes(44)}});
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
    const auto rendered =
        render(frame, toChannels<float>(padded.left, padded.right), {512}, {Automation{0, amount, false}});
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

// The expander's verdicts run 8 ms ahead of the audio: at the centre its gain is already open when
// a voiced burst starts after a stretch of noise, but not yet 12 ms before.
TEST(EnginePipeline, ExpanderOpensAheadOfVoiceOnsets)
{
    const Material m = voiceOverNoise(5.0, 0.004, 49, 0.005);
    auto padded = m;
    padded.left.resize(m.left.size() + static_cast<std::size_t>(latency), 0.0);
    padded.right.resize(padded.left.size(), 0.0);
    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(rate, 512, 2));
    const auto rendered =
        render(frame, toChannels<float>(padded.left, padded.right), {512}, {Automation{0, 0.5, false}});
    const std::vector<double> out(rendered[0].begin(), rendered[0].end());
    const auto lag = static_cast<std::size_t>(latency);
    const auto ms = static_cast<std::size_t>(rate / 1000.0);
    ASSERT_GE(m.bursts.size(), 3u);
    for (std::size_t b = 1; b < m.bursts.size(); ++b) { // from the second gap on the noise floor is known
        SCOPED_TRACE(::testing::Message() << "burst " << b);
        const std::size_t onset = m.bursts[b].first;
        const double before = rmsDb(out, onset - 14 * ms + lag, onset - 12 * ms + lag) -
                              rmsDb(padded.left, onset - 14 * ms, onset - 12 * ms);
        const double start = rmsDb(out, onset + lag, onset + 4 * ms + lag) - rmsDb(padded.left, onset, onset + 4 * ms);
        EXPECT_LT(before, -6.0);
        EXPECT_NEAR(start, 0.0, 0.5);
    }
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
