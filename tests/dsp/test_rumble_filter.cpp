// Rumble filter: what it does to sound (silence and tones untouched, rumble under a voice removed
// and released), the detector's verdicts (tonal leak, musical notes, onsets, pitch-limited target)
// and the properties every stage owes the engine (block-size independence, reset, no allocation).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/engine_limits.h"
#include "dsp/rumble_filter.h"
#include "dsp/simd/vector_path.h"
#include "tests/dsp/counting_allocator.h"
#include "tests/dsp/low_band_signals.h"

namespace {

using zel::dsp::RumbleFilter;
using namespace lowband;

constexpr double engineStrength = 0.5;

/// Runs `in` through the filter in blocks; `observe(endSample)` after every block.
template <class Observer>
Stereo run(RumbleFilter& filter, const Stereo& in, std::size_t block, Observer observe)
{
    Stereo out(in.size());
    for (std::size_t p = 0; p < in.size(); p += block) {
        const auto n = static_cast<int>(std::min(block, in.size() - p));
        filter.process(in.left.data() + p, in.right.data() + p, out.left.data() + p, out.right.data() + p, n,
                       engineStrength);
        observe(p + static_cast<std::size_t>(n));
    }
    return out;
}
Stereo run(RumbleFilter& filter, const Stereo& in, std::size_t block = 512)
{
    return run(filter, in, block, [](std::size_t) {});
}

bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

/// Low-passed RMS (fourth-order Butterworth at `cutoffHz`) of x[from, to): the rumble left in a signal.
double lowBandRms(const std::vector<float>& x, double fs, double cutoffHz, std::size_t from, std::size_t to)
{
    using namespace zel::dsp;
    const auto c = designButterworth(std::tan(std::numbers::pi * cutoffHz / fs), butterworth4Damping);
    SvfCascade<2> lp;
    double sum = 0.0;
    for (std::size_t i = 0; i < to; ++i) {
        const double y = lp.lowPass(c, static_cast<double>(x[i]));
        if (i >= from)
            sum += y * y;
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

/// Sub-40 Hz rumble (band noise 8–35 Hz) until `rumbleSeconds`, under a steady voice-like buzz.
Stereo rumbleUnderVoice(double fs, double seconds, double rumbleSeconds, double voiceHz, double voicePeak,
                        double rumbleRms)
{
    const std::size_t n = samplesFor(seconds, fs);
    const auto rumbleL = bandNoise(n, fs, 8.0, 35.0, rumbleRms, 11);
    const auto rumbleR = bandNoise(n, fs, 8.0, 35.0, rumbleRms, 12);
    const std::size_t rumbleEnd = samplesFor(rumbleSeconds, fs);
    Stereo s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        const double voice = voicePeak > 0.0 ? harmonics(voiceHz, t, 4000.0, voicePeak) : 0.0;
        s.left[i] = static_cast<float>(voice + (i < rumbleEnd ? static_cast<double>(rumbleL[i]) : 0.0));
        s.right[i] = static_cast<float>(voice + (i < rumbleEnd ? static_cast<double>(rumbleR[i]) : 0.0));
    }
    return s;
}

class RumbleAtRate : public ::testing::TestWithParam<double> {};
INSTANTIATE_TEST_SUITE_P(Rates, RumbleAtRate, ::testing::ValuesIn(zel::dsp::engineRatesHz),
                         [](const auto& param) { return std::to_string(static_cast<int>(param.param)); });

TEST_P(RumbleAtRate, SilencePassesBitForBitAndNonFiniteReadsAsZero)
{
    const double fs = GetParam();
    RumbleFilter filter;
    filter.prepare(fs);
    Stereo in(samplesFor(3.0, fs));
    for (std::size_t i = 0; i < in.size(); i += 97)
        in.left[i] = -0.0f; // the sign of zero survives
    bool everEngaged = false;
    const Stereo out = run(filter, in, 700, [&](std::size_t) { everEngaged |= filter.isEngaged(); });
    EXPECT_FALSE(everEngaged);
    EXPECT_TRUE(bitIdentical(out.left, in.left));
    EXPECT_TRUE(bitIdentical(out.right, in.right));

    // Non-finite samples read as 0 and leave no trace; absent inputs read as silence.
    Stereo bad(4096);
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < bad.size(); i += 5) {
        bad.left[i] = std::numeric_limits<float>::quiet_NaN();
        bad.right[i] = (i % 2) ? inf : -inf;
    }
    const Stereo cleaned = run(filter, bad, 333);
    EXPECT_TRUE(bitIdentical(cleaned.left, Stereo(bad.size()).left));
    EXPECT_TRUE(bitIdentical(cleaned.right, Stereo(bad.size()).right));
    std::vector<float> fromNothing(256, 1.0f);
    filter.process(nullptr, nullptr, fromNothing.data(), nullptr, 256, engineStrength);
    EXPECT_TRUE(std::all_of(fromNothing.begin(), fromNothing.end(), [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(filter.isEngaged());
}

TEST_P(RumbleAtRate, RumbleUnderVoiceIsRemovedThenReleasedAndFadedOut)
{
    const double fs = GetParam();
    const double rumbleStops = 5.0;
    const Stereo in = rumbleUnderVoice(fs, 11.0, rumbleStops, 150.0, 0.2, 0.03);
    RumbleFilter filter;
    filter.prepare(fs);

    // One sample per call, so that every state change is seen at its sample.
    std::size_t activeAt = 0, inactiveAt = 0, fadingAt = 0, disengagedAt = 0;
    double cutoffAtRumbleEnd = 0.0;
    const std::size_t rumbleEnd = samplesFor(rumbleStops, fs);
    bool wasActive = false, wasEngaged = false, wasFading = false;
    const Stereo out = run(filter, in, 1, [&](std::size_t end) {
        const std::size_t i = end - 1;
        if (filter.isActive() && !wasActive && !activeAt)
            activeAt = i;
        if (!filter.isActive() && wasActive && i > rumbleEnd && !inactiveAt)
            inactiveAt = i;
        if (filter.isFading() && !wasFading && !fadingAt)
            fadingAt = i;
        if (!filter.isEngaged() && wasEngaged && !disengagedAt)
            disengagedAt = i;
        if (i + 1 == rumbleEnd)
            cutoffAtRumbleEnd = filter.cutoffHz();
        wasActive = filter.isActive();
        wasEngaged = filter.isEngaged();
        wasFading = filter.isFading();
    });

    // Detected after the 0.51 s the rings need to fill plus 0.8 s of net rumble score.
    ASSERT_GT(activeAt, 0u);
    EXPECT_GE(static_cast<double>(activeAt + 1) / fs, 1.29); // 0.55 s to the first verdict + 16 verdicts
    EXPECT_LT(static_cast<double>(activeAt) / fs, 2.0);
    EXPECT_NEAR(cutoffAtRumbleEnd, 41.25, 0.05); // the voice at 150 Hz leaves the ceiling in charge

    // While engaged the band below 25 Hz loses most of its rumble.
    const double before = lowBandRms(in.left, fs, 25.0, samplesFor(3.5, fs), rumbleEnd);
    const double after = lowBandRms(out.left, fs, 25.0, samplesFor(3.5, fs), rumbleEnd);
    EXPECT_LT(20.0 * std::log10(after / before), -20.0);

    // Release: at least the 2 s hold, then the glide below 2 Hz, then exactly F samples of fade.
    ASSERT_GT(inactiveAt, 0u);
    ASSERT_GT(fadingAt, inactiveAt);
    ASSERT_GT(disengagedAt, fadingAt);
    EXPECT_GE(static_cast<double>(inactiveAt - rumbleEnd) / fs, 2.0);
    EXPECT_LT(static_cast<double>(inactiveAt - rumbleEnd) / fs, 2.6);
    const auto fadeLength = static_cast<std::size_t>(std::ceil(0.25 * fs));
    EXPECT_EQ(disengagedAt - fadingAt, fadeLength - 1);
    EXPECT_EQ(filter.cutoffHz(), 0.0);

    // The crossfade ends on the dry signal, and once disengaged the input passes bit for bit.
    EXPECT_LT(std::fabs(out.left[disengagedAt] - in.left[disengagedAt]), 1e-4f);
    const std::vector<float> dryIn(in.left.begin() + static_cast<std::ptrdiff_t>(disengagedAt + 1), in.left.end());
    const std::vector<float> dryOut(out.left.begin() + static_cast<std::ptrdiff_t>(disengagedAt + 1), out.left.end());
    EXPECT_TRUE(bitIdentical(dryIn, dryOut));
}

TEST_P(RumbleAtRate, SteadyLowSinesNeverActivate)
{
    // A tone just above the rumble band leaks into it through the band's skirts (at 55 Hz enough
    // to look like rumble), but no more than the tonal leak estimated from the hum band, so the
    // rumble left over is 0.
    const double fs = GetParam();
    for (const double toneHz : {55.0, 60.0}) {
        SCOPED_TRACE(toneHz);
        Stereo in(samplesFor(6.0, fs));
        for (std::size_t i = 0; i < in.size(); ++i)
            in.left[i] = in.right[i] = static_cast<float>(0.5 * std::sin(twoPi * toneHz * static_cast<double>(i) / fs));
        RumbleFilter filter;
        filter.prepare(fs);
        bool everActive = false;
        const Stereo out = run(filter, in, 512, [&](std::size_t) { everActive |= filter.isActive(); });
        EXPECT_FALSE(everActive);
        EXPECT_NEAR(filter.lowPitchHz(), toneHz, 0.5);
        EXPECT_TRUE(bitIdentical(out.left, in.left));
        EXPECT_TRUE(bitIdentical(out.right, in.right));
    }
}

struct PitchCase {
    double bassHz;
    double expectedCutoffHz;
};

class RumbleUnderBass : public ::testing::TestWithParam<PitchCase> {};
INSTANTIATE_TEST_SUITE_P(LowestPitch, RumbleUnderBass,
                         ::testing::Values(PitchCase{60.0, 41.25}, // min(0.72·60, 41.25)
                                           PitchCase{55.0, 39.6}), // 0.72·55 is below the ceiling
                         [](const auto& param) { return std::to_string(static_cast<int>(param.param.bassHz)) + "Hz"; });

TEST_P(RumbleUnderBass, CutoffStaysBelowTheLowestPitch)
{
    const double fs = 48000.0;
    const Stereo in = rumbleUnderVoice(fs, 6.0, 6.0, GetParam().bassHz, 0.1, 0.05);
    RumbleFilter filter;
    filter.prepare(fs);
    run(filter, in);
    EXPECT_TRUE(filter.isActive());
    EXPECT_NEAR(filter.lowPitchHz(), GetParam().bassHz, 0.2);
    EXPECT_NEAR(filter.cutoffHz(), GetParam().expectedCutoffHz, 0.15);
}

/// Three seconds of rumble alone: enough to activate the detector.
Stereo rumbleThen(double fs, const std::vector<float>& continuation)
{
    Stereo s = rumbleUnderVoice(fs, 3.0, 3.0, 0.0, 0.0, 0.03);
    s.left.insert(s.left.end(), continuation.begin(), continuation.end());
    s.right.insert(s.right.end(), continuation.begin(), continuation.end());
    return s;
}

TEST(RumbleFilter, PeriodicFortyFiveHertzToneIsMusicalAndDeactivatesAtOnce)
{
    const double fs = 48000.0;
    std::vector<float> tone(samplesFor(1.5, fs));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.3 * std::sin(twoPi * 45.0 * static_cast<double>(i) / fs));
    const std::vector<float> silence(tone.size(), 0.0f);

    // The tone fills the rumble band as rumble would; only the musical test tells them apart.
    const auto inactiveAfterSwitch = [&](const std::vector<float>& continuation) {
        RumbleFilter filter;
        filter.prepare(fs);
        const Stereo in = rumbleThen(fs, continuation);
        const std::size_t switchAt = samplesFor(3.0, fs);
        std::size_t inactiveAt = 0;
        bool activeAtSwitch = false;
        run(filter, in, 480, [&](std::size_t end) {
            if (end == switchAt)
                activeAtSwitch = filter.isActive();
            if (end > switchAt && !filter.isActive() && !inactiveAt)
                inactiveAt = end;
        });
        EXPECT_TRUE(activeAtSwitch);
        EXPECT_EQ(filter.rumbleScoreSeconds(), 0.0);
        return inactiveAt ? static_cast<double>(inactiveAt - switchAt) / fs : 99.0;
    };
    // Once the rings hold the tone (0.51 s) the next verdict ends it, without the 2 s release ...
    EXPECT_LT(inactiveAfterSwitch(tone), 0.7);
    // ... which plain silence has to wait out.
    EXPECT_GT(inactiveAfterSwitch(silence), 1.9);
}

TEST(RumbleFilter, LoudOnsetRestartsTheScoreAndHoldsItForAQuarterSecond)
{
    const double fs = 48000.0;
    const double onsetSeconds = 1.1;
    const std::size_t onset = samplesFor(onsetSeconds, fs);
    Stereo in = rumbleUnderVoice(fs, 3.0, 3.0, 0.0, 0.0, 0.03);
    for (std::size_t i = onset; i < in.size(); ++i) {
        const auto beep = static_cast<float>(0.5 * std::sin(twoPi * 1000.0 * static_cast<double>(i - onset) / fs));
        in.left[i] += beep;
        in.right[i] += beep;
    }
    RumbleFilter filter;
    filter.prepare(fs);
    double scoreBeforeOnset = 0.0, holdAfterOnset = 0.0, maxScoreInHold = -1.0, scoreLater = 0.0;
    run(filter, in, 48, [&](std::size_t end) {
        if (end == onset)
            scoreBeforeOnset = filter.rumbleScoreSeconds();
        if (end == onset + 48)
            holdAfterOnset = filter.onsetHoldSeconds();
        if (end > onset && end <= onset + samplesFor(0.25, fs))
            maxScoreInHold = std::max(maxScoreInHold, filter.rumbleScoreSeconds());
        if (end == onset + samplesFor(1.0, fs))
            scoreLater = filter.rumbleScoreSeconds();
    });
    EXPECT_GT(scoreBeforeOnset, 0.2);
    EXPECT_GT(holdAfterOnset, 0.24);
    EXPECT_EQ(maxScoreInHold, 0.0);
    EXPECT_GT(scoreLater, 0.2); // the rumble counts again once the hold is over
}

TEST(RumbleFilter, BlockSizeResetAndAllocationFreeProcessing)
{
    const double fs = 48000.0;
    const Stereo in = rumbleUnderVoice(fs, 4.0, 4.0, 150.0, 0.2, 0.03);
    RumbleFilter filter;
    filter.prepare(fs);

    const Stereo whole = run(filter, in, 1);
    ASSERT_TRUE(filter.isEngaged()); // the comparison covers the filter path, not only the bypass

    filter.reset();
    Stereo chunked(in.size());
    Noise sizes(7);
    long allocations = 0;
    {
        zel::testing::CountAllocations counter;
        for (std::size_t p = 0; p < in.size();) {
            const auto n = std::min<std::size_t>(1 + static_cast<std::size_t>(sizes.uniform() * 3000.0), in.size() - p);
            filter.process(in.left.data() + p, in.right.data() + p, chunked.left.data() + p, chunked.right.data() + p,
                           static_cast<int>(n), engineStrength);
            p += n;
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(bitIdentical(whole.left, chunked.left));
    EXPECT_TRUE(bitIdentical(whole.right, chunked.right));

    // In place, over a freshly prepared filter, gives the same result again.
    filter.prepare(fs);
    Stereo inPlace = in;
    filter.process(inPlace.left.data(), inPlace.right.data(), inPlace.left.data(), inPlace.right.data(),
                   static_cast<int>(inPlace.size()), engineStrength);
    EXPECT_TRUE(bitIdentical(whole.left, inPlace.left));
    EXPECT_TRUE(bitIdentical(whole.right, inPlace.right));
}

TEST(RumbleFilter, EveryVectorPathGivesTheSameBits)
{
    if (!zel::dsp::simd::processorHasAvx2())
        GTEST_SKIP() << "this processor offers the baseline path only";
    // Engaged with the cutoff gliding up, held at the ceiling, released, faded out and disengaged,
    // in blocks that split the filter's stretches anywhere.
    for (const double fs : {44100.0, 96000.0}) {
        SCOPED_TRACE(fs);
        const Stereo in = rumbleUnderVoice(fs, 8.0, 2.5, 150.0, 0.2, 0.03);
        Stereo outs[2];
        for (const bool baseline : {true, false}) {
            zel::dsp::simd::useBaselineOnlyForTests(baseline);
            RumbleFilter filter;
            filter.prepare(fs);
            zel::dsp::simd::useBaselineOnlyForTests(false);
            bool everEngaged = false;
            outs[baseline ? 0 : 1] = run(filter, in, 301, [&](std::size_t) { everEngaged |= filter.isEngaged(); });
            EXPECT_TRUE(everEngaged);
            EXPECT_FALSE(filter.isEngaged()); // faded out before the end
        }
        EXPECT_TRUE(bitIdentical(outs[0].left, outs[1].left));
        EXPECT_TRUE(bitIdentical(outs[0].right, outs[1].right));
    }
}

} // namespace
