// A channel that is digital silence stays digital silence, whatever the other channel carries:
// through the engine frame directly, and through the process callback, whose output silence
// flags downstream "is this channel silent" checks rely on.
#include "effect_fixture.h"
#include "host_doubles.h"
#include "tests/dsp/engine_signals.h"

#include "dsp/engine_frame.h"

#include <algorithm>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::oneknob::testing;
namespace signals = zel::dsp::signals;

namespace {

constexpr double rateHz = 48000.0;
constexpr std::size_t seconds = 3;
constexpr std::size_t length = seconds * static_cast<std::size_t>(rateHz);

enum class Content {
    silence,
    noise,
    speech
};

std::vector<double> make(Content content, std::uint64_t seed)
{
    switch (content) {
    case Content::silence:
        return std::vector<double>(length, 0.0);
    case Content::noise:
        return signals::whiteNoise(length, 0.05, seed);
    case Content::speech: {
        // Voiced bursts over quiet noise: foreground and background frames alternate.
        std::vector<double> s = signals::whiteNoise(length, 0.003, seed);
        for (std::size_t start = 4800; start + 19200 < length; start += 28800)
            signals::addVoicedBurst(s, rateHz, start, 19200, 0.4, 140.0);
        return s;
    }
    }
    return {};
}

struct Case {
    Content left;
    Content right;
    const char* name;
};
const Case cases[] = {{Content::silence, Content::noise, "silent left, noise right"},
                      {Content::silence, Content::speech, "silent left, speech right"},
                      {Content::noise, Content::silence, "noise left, silent right"}};

bool isSilence(Content c) { return c == Content::silence; }

template <typename Sample>
std::size_t nonZero(const std::vector<Sample>& channel)
{
    return static_cast<std::size_t>(
        std::count_if(channel.begin(), channel.end(), [](Sample s) { return s != Sample(0); }));
}

template <typename Sample>
double largest(const std::vector<Sample>& channel)
{
    double m = 0.0;
    for (Sample s : channel)
        m = std::max(m, std::abs(static_cast<double>(s)));
    return m;
}

} // namespace

TEST(SilentChannel, EngineFrameKeepsASilentChannelExactlyZero)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zel::dsp::EngineFrame frame;
        ASSERT_TRUE(frame.prepare(rateHz, 512, 2));
        const auto input = signals::toChannels<float>(make(c.left, 1), make(c.right, 2));
        for (double amount : {0.5, 1.0}) {
            SCOPED_TRACE(amount);
            frame.reset();
            const auto output = signals::render(frame, input, {512}, {});
            for (std::size_t ch = 0; ch < 2; ++ch) {
                const bool silent = isSilence(ch == 0 ? c.left : c.right);
                if (silent)
                    EXPECT_EQ(nonZero(output[ch]), 0u)
                        << "channel " << ch << " is silent in; largest out " << largest(output[ch]);
                else
                    EXPECT_GT(nonZero(output[ch]), length / 2) << "channel " << ch << " carries sound";
            }
        }
    }
}

using SilentChannelEffect = EffectFixture;

TEST_F(SilentChannelEffect, ProcessSetsTheSilenceFlagOfASilentChannel)
{
    IAudioProcessor* processor = &static_cast<IAudioProcessor&>(*effect);
    constexpr int blockSamples = 1024;
    ProcessSetup setup{kRealtime, kSample32, blockSamples, rateHz};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    const auto latency = static_cast<std::size_t>(processor->getLatencySamples());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(processor->setProcessing(false), kResultOk); // each case starts from silence
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
        const std::vector<double> left = make(c.left, 3), right = make(c.right, 4);
        long flaggedWrongly[2] = {0, 0}, notSilent[2] = {0, 0}, blocksAfterLatency = 0;
        for (std::size_t start = 0; start + blockSamples <= length; start += blockSamples) {
            Block b(2, blockSamples);
            for (std::size_t i = 0; i < blockSamples; ++i) {
                b.in[0][i] = static_cast<float>(left[start + i]);
                b.in[1][i] = static_cast<float>(right[start + i]);
            }
            ASSERT_EQ(processor->process(b.data), kResultOk);
            if (start < latency + 4096) // the output carries the input from here on
                continue;
            ++blocksAfterLatency;
            for (int ch = 0; ch < 2; ++ch) {
                const bool flagged = ((b.outBus.silenceFlags >> ch) & 1u) != 0;
                const bool silentIn = isSilence(ch == 0 ? c.left : c.right);
                if (flagged != silentIn)
                    ++flaggedWrongly[ch];
                if (silentIn && nonZero(b.out[static_cast<std::size_t>(ch)]) != 0)
                    ++notSilent[ch];
            }
        }
        EXPECT_GT(blocksAfterLatency, 50);
        EXPECT_EQ(notSilent[0], 0) << "left blocks with sound of " << blocksAfterLatency;
        EXPECT_EQ(notSilent[1], 0) << "right blocks with sound of " << blocksAfterLatency;
        EXPECT_EQ(flaggedWrongly[0], 0) << "left silence flag";
        EXPECT_EQ(flaggedWrongly[1], 0) << "right silence flag";
    }
}
