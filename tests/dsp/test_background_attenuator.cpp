// Background attenuator: exact delay, no removal at strength 0, −7 dB above 300 Hz (ramped below)
// inside a background stretch with weight 1, and output independent of how the calls are cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dsp/background_attenuator.h"
#include "dsp/fft.h"
#include "dsp/shared_frame_features.h"
#include "dsp/spectral_frame.h"
#include "dsp/strength_governor.h"

namespace zel::dsp {
namespace {

constexpr double floorDb = -7.0;
constexpr double floorGain = 0.44668359215096315;

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
    explicit Stereo(std::size_t n) : left(n, 0.0f), right(n, 0.0f) {}
};

// Runs the attenuator over a whole stereo signal in calls of `block` samples. When `weights`
// is given, the calls are one sample long and the background weight of each is recorded.
Stereo run(BackgroundAttenuator& stage, const Stereo& in, int block, double strength,
           std::vector<double>* weights = nullptr)
{
    Stereo out(in.left.size());
    const int total = static_cast<int>(in.left.size());
    if (weights != nullptr) {
        weights->assign(in.left.size(), 0.0);
        block = 1;
    }
    for (int start = 0; start < total; start += block) {
        const int n = std::min(block, total - start);
        const auto offset = static_cast<std::size_t>(start);
        const float* inputs[2] = {in.left.data() + offset, in.right.data() + offset};
        float* outputs[2] = {out.left.data() + offset, out.right.data() + offset};
        stage.process(inputs, outputs, 2, n, floorDb, strength);
        if (weights != nullptr)
            (*weights)[offset] = stage.backgroundWeight();
    }
    return out;
}

// Silence, then white noise (independent per channel), then silence.
Stereo noiseBurst(double rateHz, double leadSeconds, double noiseSeconds, double tailSeconds, unsigned seed)
{
    const auto lead = static_cast<std::size_t>(leadSeconds * rateHz);
    const auto noise = static_cast<std::size_t>(noiseSeconds * rateHz);
    const auto tail = static_cast<std::size_t>(tailSeconds * rateHz);
    Stereo s(lead + noise + tail);
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    for (std::size_t i = lead; i < lead + noise; ++i) {
        s.left[i] = normal(random);
        s.right[i] = normal(random);
    }
    return s;
}

TEST(BackgroundAttenuator, ImpulseComesOutExactlyOneLatencyLater)
{
    const struct {
        double rateHz;
        int latency;
    } cases[] = {{44100.0, 26623}, {48000.0, 26623}, {88200.0, 53247}, {96000.0, 53247}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rateHz);
        BackgroundAttenuator stage;
        stage.prepare(c.rateHz, 2);
        EXPECT_EQ(stage.latencySamples(), c.latency);
        EXPECT_EQ(stage.latencySamples(), 13 * spectralFrameSize(c.rateHz) - 1);

        // An isolated click scores as background-shaped (flat spectrum), but a lone background
        // stretch of four frames never pays for two switches: it passes untouched.
        Stereo in(static_cast<std::size_t>(c.latency + 4096));
        in.left[0] = 0.75f;
        in.right[0] = -0.5f;
        const Stereo out = run(stage, in, 1000, 1.0);
        for (std::size_t i = 0; i < out.left.size(); ++i) {
            const bool atDelay = i == static_cast<std::size_t>(c.latency);
            ASSERT_EQ(out.left[i], atDelay ? 0.75f : 0.0f) << "sample " << i;
            ASSERT_EQ(out.right[i], atDelay ? -0.5f : 0.0f) << "sample " << i;
        }
    }
}

TEST(BackgroundAttenuator, StrengthZeroRemovesNothing)
{
    BackgroundAttenuator stage;
    stage.prepare(48000.0, 2);
    const Stereo in = noiseBurst(48000.0, 0.2, 3.0, 0.2, 11);
    const Stereo out = run(stage, in, 512, 0.0);
    const auto delay = static_cast<std::size_t>(stage.latencySamples());
    for (std::size_t i = 0; i < delay; ++i)
        ASSERT_EQ(out.left[i], 0.0f);
    for (std::size_t i = delay; i < in.left.size(); ++i) {
        ASSERT_EQ(out.left[i], in.left[i - delay]) << "sample " << i;
        ASSERT_EQ(out.right[i], in.right[i - delay]) << "sample " << i;
    }
}

class BackgroundStretch : public ::testing::Test {
protected:
    static constexpr double rate = 48000.0;

    void SetUp() override
    {
        stage.prepare(rate, 2);
        in = noiseBurst(rate, 1.0, 4.0, 2.0, 5);
        out = run(stage, in, 1, 1.0, &weights);
    }

    // Input position of an output sample.
    std::size_t source(std::size_t outputIndex) const
    {
        return outputIndex - static_cast<std::size_t>(stage.latencySamples());
    }

    BackgroundAttenuator stage;
    Stereo in{0};
    Stereo out{0};
    std::vector<double> weights;
};

TEST_F(BackgroundStretch, RemovesSevenDecibelsAbove300HzAndLessBelow)
{
    // Transfer function H(k) = Σ Y·X* / Σ |X|² from Hann-windowed segments of the frame length,
    // taken deep inside the noise (input 2.0 s to 4.5 s), both channels.
    constexpr int n = 2048;
    Fft fft;
    fft.prepare(n);
    const std::vector<double> window = analysisWindow(n);
    std::vector<std::complex<double>> cross(n / 2 + 1);
    std::vector<double> power(n / 2 + 1);
    const auto first = static_cast<std::size_t>(2.0 * rate);
    const auto last = static_cast<std::size_t>(4.5 * rate);
    const auto delay = static_cast<std::size_t>(stage.latencySamples());
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float>& x = channel == 0 ? in.left : in.right;
        const std::vector<float>& y = channel == 0 ? out.left : out.right;
        for (std::size_t start = first; start + n <= last; start += n / 2) {
            std::vector<std::complex<double>> xs(n), ys(n);
            for (std::size_t j = 0; j < n; ++j) {
                xs[j] = window[j] * static_cast<double>(x[start + j]);
                ys[j] = window[j] * static_cast<double>(y[start + j + delay]);
            }
            fft.forward(xs.data());
            fft.forward(ys.data());
            for (std::size_t k = 0; k < cross.size(); ++k) {
                cross[k] += ys[k] * std::conj(xs[k]);
                power[k] += std::norm(xs[k]);
            }
        }
    }
    const auto gainAt = [&](int k) {
        return std::abs(cross[static_cast<std::size_t>(k)] / power[static_cast<std::size_t>(k)]);
    };

    // 300 Hz is bin 13 of the 2048-point frame; the removed part grows linearly up to it.
    for (int k : {20, 43, 100, 213, 427, 800, 1000}) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(gainAt(k), floorGain, 0.01);
    }
    for (int k : {1, 3, 6, 9}) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(gainAt(k), 1.0 - (1.0 - floorGain) * k / 13.0, 0.02);
    }
}

TEST_F(BackgroundStretch, WeightIsOneInsideAndZeroOutsideWithFrameLongEdges)
{
    const auto delay = static_cast<std::size_t>(stage.latencySamples());
    const auto at = [&](double inputSeconds) { return static_cast<std::size_t>(inputSeconds * rate) + delay; };
    for (std::size_t i = at(0.0); i < at(0.9); ++i)
        ASSERT_EQ(weights[i], 0.0) << "leading silence, output " << i;
    for (std::size_t i = at(2.0); i < at(4.5); ++i)
        ASSERT_NEAR(weights[i], 1.0, 1e-12) << "inside the stretch, output " << i;
    for (std::size_t i = at(5.5); i < weights.size(); ++i)
        ASSERT_EQ(weights[i], 0.0) << "trailing silence, output " << i;

    // Each edge rises or falls over at most one frame length.
    int partial = 0;
    for (std::size_t i = 0; i < weights.size(); ++i)
        if (weights[i] > 0.0 && weights[i] < 1.0 - 1e-12)
            ++partial;
    EXPECT_GT(partial, 0);
    EXPECT_LE(partial, 2 * stage.frameSize());

    // The leading silence passes as silence, the stretch comes out quieter.
    for (std::size_t i = 0; i < at(0.9); ++i)
        ASSERT_EQ(out.left[i], 0.0f);
    double inEnergy = 0.0;
    double outEnergy = 0.0;
    for (std::size_t i = at(2.0); i < at(4.5); ++i) {
        const auto x = static_cast<double>(in.left[source(i)]);
        const auto y = static_cast<double>(out.left[i]);
        inEnergy += x * x;
        outEnergy += y * y;
    }
    EXPECT_NEAR(10.0 * std::log10(outEnergy / inEnergy), -7.0, 0.3);
}

TEST(BackgroundAttenuator, ShortBackgroundGapsDoNotPayForTwoSwitches)
{
    // A loud 1 kHz tone (tonal: foreground) with a gap of quiet noise in the middle. Only frames
    // entirely inside the gap can score as background; each switch into and out of background
    // costs at least 1, so a gap holding two such frames (saving < 1 in all) stays untouched,
    // while a long gap is attenuated.
    constexpr double rate = 48000.0;
    constexpr int n = 2048;
    for (const int gap : {n + n / 4, 48000}) {
        SCOPED_TRACE(gap);
        const int tone = 96000;
        Stereo in(static_cast<std::size_t>(2 * tone + gap + 30000));
        std::mt19937 random(2);
        std::normal_distribution<float> normal(0.0f, 0.005f);
        for (std::size_t i = 0; i < in.left.size(); ++i) {
            const auto t = static_cast<int>(i);
            const bool inGap = t >= tone && t < tone + gap;
            const float x = inGap ? normal(random)
                                  : static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 1000.0 * t / rate));
            in.left[i] = in.right[i] = x;
        }
        BackgroundAttenuator stage;
        stage.prepare(rate, 2);
        std::vector<double> weights;
        const Stereo out = run(stage, in, 1, 1.0, &weights);
        const double most = *std::max_element(weights.begin(), weights.end());
        if (gap < 48000) {
            EXPECT_EQ(most, 0.0);
            const auto delay = static_cast<std::size_t>(stage.latencySamples());
            for (std::size_t i = delay; i < out.left.size(); ++i)
                ASSERT_EQ(out.left[i], in.left[i - delay]) << "sample " << i;
        } else {
            EXPECT_NEAR(most, 1.0, 1e-12);
        }
    }
}

TEST(BackgroundAttenuator, OutputDoesNotDependOnCallSizes)
{
    const Stereo in = noiseBurst(44100.0, 0.5, 2.0, 0.5, 9);
    BackgroundAttenuator whole;
    whole.prepare(44100.0, 2);
    const Stereo reference = run(whole, in, static_cast<int>(in.left.size()), 1.0);

    BackgroundAttenuator pieces;
    pieces.prepare(44100.0, 2);
    Stereo out(in.left.size());
    std::mt19937 random(1);
    std::uniform_int_distribution<int> size(1, 3000);
    for (std::size_t start = 0; start < in.left.size();) {
        const auto n = std::min(static_cast<std::size_t>(size(random)), in.left.size() - start);
        const float* inputs[2] = {in.left.data() + start, in.right.data() + start};
        float* outputs[2] = {out.left.data() + start, out.right.data() + start};
        pieces.process(inputs, outputs, 2, static_cast<int>(n), floorDb, 1.0);
        start += n;
    }
    EXPECT_EQ(out.left, reference.left);
    EXPECT_EQ(out.right, reference.right);

    // After a reset the same signal gives the same output again.
    whole.reset();
    const Stereo again = run(whole, in, 4096, 1.0);
    EXPECT_EQ(again.left, reference.left);
}

TEST(BackgroundAttenuator, RefusesWhatItIsNotSetUpForAndReadsBadSamplesAsZero)
{
    BackgroundAttenuator unprepared;
    float sample = 0.25f;
    float* outputs[1] = {&sample};
    const float* inputs[1] = {&sample};
    unprepared.process(inputs, outputs, 1, 1, floorDb, 1.0);
    EXPECT_EQ(sample, 0.25f);

    BackgroundAttenuator mono;
    mono.prepare(48000.0, 1);
    EXPECT_EQ(mono.channelCapacity(), 1);
    float pair[2] = {0.25f, 0.25f};
    float* stereoOut[2] = {&pair[0], &pair[1]};
    const float* stereoIn[2] = {&pair[0], &pair[1]};
    mono.process(stereoIn, stereoOut, 2, 1, floorDb, 1.0); // more channels than set up for
    EXPECT_EQ(pair[0], 0.25f);
    // Set up for one channel, it delays that channel by the same latency.
    std::vector<float> monoIn(static_cast<std::size_t>(mono.latencySamples() + 1)), monoOut(monoIn.size());
    monoIn[0] = 0.5f;
    const float* monoInputs[1] = {monoIn.data()};
    float* monoOutputs[1] = {monoOut.data()};
    mono.process(monoInputs, monoOutputs, 1, static_cast<int>(monoIn.size()), floorDb, 1.0);
    EXPECT_EQ(monoOut.back(), 0.5f);
    EXPECT_EQ(*std::max_element(monoOut.begin(), monoOut.end() - 1), 0.0f);

    // NaN, infinity and missing buffers read as silence: the output stays finite and silent.
    BackgroundAttenuator stage;
    stage.prepare(48000.0, 2);
    Stereo in(static_cast<std::size_t>(stage.latencySamples() + 2048));
    for (std::size_t i = 0; i < 2048; ++i)
        in.left[i] = i % 2 == 0 ? std::nanf("") : INFINITY;
    Stereo out(in.left.size());
    for (std::size_t start = 0; start < in.left.size(); start += 2048) {
        const auto n = std::min<std::size_t>(2048, in.left.size() - start);
        const float* ins[2] = {in.left.data() + start, nullptr};
        float* outs[2] = {out.left.data() + start, nullptr};
        stage.process(ins, outs, 2, static_cast<int>(n), floorDb, 1.0);
    }
    for (float v : out.left)
        ASSERT_EQ(v, 0.0f);
}

// The governor's features reach the attenuator only for the frame they belong to: never for the
// silent frame before the first sample (it ends at −1), never after a reset, never once withdrawn.
TEST(BackgroundAttenuator, HandedOverFeaturesServeOnlyTheirOwnFrame)
{
    SharedFrameFeatures shared;
    shared.prepare(512, 2048);
    EXPECT_EQ(shared.find(-1), nullptr);
    const std::int64_t frameEnd = 6 * 512 - 1; // in the slot of the frame ending at −1 (six slots)
    shared.publish(frameEnd, AttenuatorFeatures{0.25, 3.0});
    ASSERT_NE(shared.find(frameEnd), nullptr);
    EXPECT_EQ(shared.find(frameEnd)->score, 0.25);
    EXPECT_EQ(shared.find(frameEnd + 512), nullptr);
    EXPECT_EQ(shared.find(-1), nullptr);
    shared.reset();
    EXPECT_EQ(shared.find(frameEnd), nullptr);
    EXPECT_EQ(shared.find(-1), nullptr);
    shared.publish(frameEnd, AttenuatorFeatures{0.25, 3.0});
    shared.withdraw(frameEnd);
    EXPECT_EQ(shared.find(frameEnd), nullptr);
}

// With the governor handing on each frame's low bins, the attenuator removes background frames
// without transforming them again: the same output within rounding as when it works alone, at both
// frame sizes, and the bins it used were really there. A silent right channel stays exactly silent
// while the left one is removed from.
TEST(BackgroundAttenuator, HandedOnLowBinsRemoveAsTheOwnTransformDoes)
{
    for (const auto& [rate, rightSilent] :
         {std::pair{48000.0, false}, std::pair{96000.0, false}, std::pair{48000.0, true}}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz" << (rightSilent ? ", right silent" : ""));
        StrengthGovernor governor;
        governor.prepare(rate);
        BackgroundAttenuator sharing;
        BackgroundAttenuator alone;
        sharing.prepare(rate, 2);
        alone.prepare(rate, 2);
        SharedFrameFeatures shared;
        shared.prepare(sharing.hopSamples(), 512);
        shared.prepareLowBins(sharing.frameSize(), sharing.removalRampBins(), BackgroundAttenuator::lookAheadFrames);
        governor.shareFeatures(&shared);
        sharing.shareFeatures(&shared);

        Stereo in = noiseBurst(rate, 0.5, 3.0, 1.5, 21);
        if (rightSilent)
            std::fill(in.right.begin(), in.right.end(), 0.0f);
        Stereo outSharing(in.left.size());
        Stereo outAlone(in.left.size());
        const int total = static_cast<int>(in.left.size());
        int lowBinsFound = 0;
        for (int start = 0; start < total;) {
            const int n = std::min({512, total - start, governor.samplesToNextAnalysis()});
            const auto at = static_cast<std::size_t>(start);
            governor.process(in.left.data() + at, in.right.data() + at, n);
            const float* inputs[2] = {in.left.data() + at, in.right.data() + at};
            float* sharingOutputs[2] = {outSharing.left.data() + at, outSharing.right.data() + at};
            float* aloneOutputs[2] = {outAlone.left.data() + at, outAlone.right.data() + at};
            sharing.process(inputs, sharingOutputs, 2, n, floorDb, 1.0);
            alone.process(inputs, aloneOutputs, 2, n, floorDb, 1.0);
            // The frame whose removal the attenuator forms at the next hop boundary.
            const std::int64_t end = start + n - 1 - BackgroundAttenuator::lookAheadFrames * sharing.hopSamples();
            if (end >= 0 && (end + 1) % sharing.hopSamples() == 0 && shared.findLowBins(end) != nullptr)
                ++lowBinsFound;
            start += n;
        }
        EXPECT_GT(lowBinsFound, 100) << rate;
        double largest = 0.0;
        double removed = 0.0;
        const auto delay = static_cast<std::size_t>(alone.latencySamples());
        for (std::size_t i = delay; i < in.left.size(); ++i) {
            largest = std::max({largest, std::fabs(double{outSharing.left[i]} - double{outAlone.left[i]}),
                                std::fabs(double{outSharing.right[i]} - double{outAlone.right[i]})});
            removed = std::max(removed, std::fabs(double{outAlone.left[i]} - double{in.left[i - delay]}));
        }
        EXPECT_LE(largest, 1e-7) << rate;
        EXPECT_GT(removed, 0.05) << rate; // background frames were processed
        if (rightSilent) {
            EXPECT_TRUE(
                std::all_of(outSharing.right.begin(), outSharing.right.end(), [](float v) { return v == 0.0f; }));
        }
    }
}

} // namespace
} // namespace zel::dsp
