// The de-esser measured from outside: what it leaves alone (tones, voiced sound, depth 0), how far and
// how fast it cuts a sustained sibilant, and the protection of transient onsets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/de_esser.h"
#include "dsp/dsp_helpers.h"
#include "dsp/engine_limits.h"

namespace zel::dsp {
namespace {

constexpr double pi = std::numbers::pi;

std::size_t samples(double seconds, double fs) { return static_cast<std::size_t>(std::lround(seconds * fs)); }

std::vector<float> sine(double hz, double amplitude, double seconds, double fs)
{
    std::vector<float> s(samples(seconds, fs));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * pi * hz * static_cast<double>(i) / fs));
    return s;
}

/// An "s": Gaussian noise band-limited to 4..9 kHz (fourth-order Butterworth edges), at `rms` roughly.
std::vector<float> sibilant(double rms, double seconds, double fs, unsigned seed = 11)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    BiquadSection band[4];
    band[0].coefficients = BiquadCoefficients::highPass(4000.0, fs, butterworth4InverseQ[1]);
    band[1].coefficients = BiquadCoefficients::highPass(4000.0, fs, butterworth4InverseQ[0]);
    band[2].coefficients = BiquadCoefficients::lowPass(9000.0, fs, butterworth4InverseQ[1]);
    band[3].coefficients = BiquadCoefficients::lowPass(9000.0, fs, butterworth4InverseQ[0]);
    // White noise of unit variance keeps about (9000 − 4000) / (fs / 2) of its power in the band.
    const double scale = rms / std::sqrt(5000.0 / (fs / 2.0));
    std::vector<float> s(samples(seconds, fs));
    for (float& v : s) {
        double x = noise(rng);
        for (BiquadSection& b : band)
            x = b.process(x);
        v = static_cast<float>(scale * x);
    }
    return s;
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

double rms(const std::vector<float>& s, std::size_t begin, std::size_t end)
{
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i)
        sum += static_cast<double>(s[i]) * static_cast<double>(s[i]);
    return std::sqrt(sum / static_cast<double>(end - begin));
}

double gainDb(double gain) { return 20.0 * std::log10(gain); }

/// Runs the de-esser one sample at a time on a stereo signal, recording `cutGain` after each sample.
struct Trace {
    std::vector<float> left, right;
    std::vector<double> cutGain;
    std::vector<std::int32_t> transientHold;
    std::vector<double> voicing;
};

Trace runPerSample(DeEsser& d, const std::vector<float>& left, const std::vector<float>& right, double depth)
{
    Trace t{std::vector<float>(left.size()), std::vector<float>(left.size()), {}, {}, {}};
    for (std::size_t i = 0; i < left.size(); ++i) {
        d.process(&left[i], &right[i], &t.left[i], &t.right[i], 1, depth);
        t.cutGain.push_back(d.cutGain());
        t.transientHold.push_back(d.transientHold());
        t.voicing.push_back(d.voicing());
    }
    return t;
}

DeEsser prepared(double fs)
{
    DeEsser d;
    d.prepare(fs);
    return d;
}

TEST(DeEsser, ToneBelowTheSibilantBandPassesExactly)
{
    for (double fs : engineRatesHz) {
        SCOPED_TRACE(fs);
        DeEsser d = prepared(fs);
        const auto left = sine(1000.0, 0.5, 0.3, fs);
        const auto right = sine(1000.0, 0.25, 0.3, fs);
        const Trace t = runPerSample(d, left, right, 0.5);
        for (double g : t.cutGain)
            ASSERT_EQ(g, 1.0);
        EXPECT_FALSE(d.sibilantDominant());
        EXPECT_EQ(t.left, left);
        EXPECT_EQ(t.right, right);
    }
}

TEST(DeEsser, DepthZeroPassesExactly)
{
    const double fs = 48000.0;
    // An "s" over a vowel-like tone: at any positive depth this would be cut.
    const auto s = sibilant(0.1, 0.3, fs);
    auto mix = sine(400.0, 0.02, 0.3, fs);
    for (std::size_t i = 0; i < mix.size(); ++i)
        mix[i] += s[i];
    for (double depth : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(depth);
        DeEsser d = prepared(fs);
        const Trace t = runPerSample(d, mix, s, depth);
        for (double g : t.cutGain)
            ASSERT_EQ(g, 1.0);
        EXPECT_EQ(t.left, mix);
        EXPECT_EQ(t.right, s);
    }
}

TEST(DeEsser, SustainedSibilantIsCutTowardsTwelveTimesDepthAndRecovers)
{
    for (double fs : engineRatesHz) {
        SCOPED_TRACE(fs);
        DeEsser d = prepared(fs);
        // 50 ms of silence, 300 ms of "s", then 300 ms of a 500 Hz vowel-like tone.
        const std::size_t onset = samples(0.05, fs), change = onset + samples(0.3, fs);
        const auto in =
            concat(concat(std::vector<float>(onset, 0.0f), sibilant(0.1, 0.3, fs)), sine(500.0, 0.1, 0.3, fs));
        const Trace t = runPerSample(d, in, in, 0.5);
        const auto hold = static_cast<std::size_t>(d.transientHoldLength());

        // The onset of the "s" is a transient: 3 ms without any cut.
        for (std::size_t i = 0; i < onset + hold; ++i)
            ASSERT_EQ(t.cutGain[i], 1.0) << "sample " << i;

        // Then the cut deepens with 1 ms towards 12·0.5 = 6 dB, and never beyond.
        // A quarter of the attack time constant in, at most 6·(1 − e^(−1/4)) ≈ 1.3 dB; five in, nearly all.
        EXPECT_GT(gainDb(t.cutGain[onset + hold + samples(0.00025, fs)]), -1.5);
        const std::size_t attacked = onset + hold + samples(0.005, fs);
        EXPECT_LT(gainDb(t.cutGain[attacked]), -5.0);
        double sumDb = 0.0;
        for (std::size_t i = attacked; i < change; ++i) {
            ASSERT_GE(gainDb(t.cutGain[i]), -6.0 - 1e-9);
            sumDb += gainDb(t.cutGain[i]);
        }
        EXPECT_LT(sumDb / static_cast<double>(change - attacked), -5.5);
        // What that does to the sound: the band between the two cuts loses several dB.
        EXPECT_LT(gainDb(rms(t.left, attacked, change) / rms(in, attacked, change)), -3.0);

        // The vowel ends the dominance of the sibilant band; the cut recovers as a 45 ms one-pole:
        // 1 − cutGain falls by e^(−40/45) in 40 ms.
        const std::size_t a = change + samples(0.01, fs), b = a + samples(0.04, fs);
        EXPECT_NEAR((1.0 - t.cutGain[b]) / (1.0 - t.cutGain[a]), std::exp(-40.0 / 45.0), 0.01);
        EXPECT_GT(t.cutGain.back(), 0.998);
        // Late in the tone the output is the tone as it came in, to float precision.
        const std::size_t late = in.size() - samples(0.05, fs);
        for (std::size_t i = late; i < in.size(); ++i)
            ASSERT_NEAR(t.left[i], in[i], 1e-4f);
    }
}

TEST(DeEsser, TransientOnsetsHoldTheCutForThreeMilliseconds)
{
    for (double fs : engineRatesHz) {
        SCOPED_TRACE(fs);
        DeEsser d = prepared(fs);
        // Four "s" bursts of 30 ms with sharp onsets, 150 ms apart (long enough for the 30 ms level to
        // forget the previous burst, so that each onset stands out).
        std::vector<float> in;
        std::vector<std::size_t> onsets;
        for (unsigned burst = 0; burst < 4; ++burst) {
            in = concat(std::move(in), std::vector<float>(samples(0.15, fs), 0.0f));
            onsets.push_back(in.size());
            in = concat(std::move(in), sibilant(0.1, 0.03, fs, burst));
        }
        const Trace t = runPerSample(d, in, in, 0.5);
        const auto hold = static_cast<std::size_t>(d.transientHoldLength());
        EXPECT_EQ(hold, samples(0.003, fs));
        for (std::size_t o : onsets) {
            SCOPED_TRACE(o);
            // The hold starts within the first millisecond of the burst (as soon as its power jumps)...
            std::size_t start = o;
            while (start < o + samples(0.001, fs) && static_cast<std::size_t>(t.transientHold[start]) != hold - 1)
                ++start;
            ASSERT_EQ(static_cast<std::size_t>(t.transientHold[start]), hold - 1);
            // ... and while it lasts the cut can only recover, never deepen ...
            for (std::size_t i = start; i < start + hold; ++i)
                ASSERT_GE(t.cutGain[i], t.cutGain[i - 1]) << "sample " << i;
            // ... (a second jump early in the burst may re-arm it); by 10 ms the "s" is cut again.
            EXPECT_LT(gainDb(t.cutGain[o + samples(0.01, fs)]), -4.0);
        }
    }
}

/// Mean of the cut in dB over [begin, end).
double meanCutDb(const Trace& t, std::size_t begin, std::size_t end)
{
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i)
        sum -= gainDb(t.cutGain[i]);
    return sum / static_cast<double>(end - begin);
}

TEST(DeEsser, StronglyVoicedSoundKeepsFivePercentOfTheReduction)
{
    for (double fs : engineRatesHz) {
        SCOPED_TRACE(fs);
        DeEsser d = prepared(fs);
        // A strictly periodic voiced sound whose period is 53 decimated samples (about 151 Hz): its second
        // harmonic carries the low band, its 40th (about 6 kHz) a moderate sibilance, 1.3 times louder
        // but not fricative (the sibilant to low amplitude balance stays below 1.5).
        const double period = d.decimation() * 53.0;
        std::vector<float> in(samples(0.4, fs));
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double phase = 2.0 * pi * static_cast<double>(i) / period;
            in[i] = static_cast<float>(0.1 * std::sin(2.0 * phase) + 0.13 * std::sin(40.0 * phase));
        }
        const Trace t = runPerSample(d, in, in, 0.5);

        // The voicing measure needs 232 decimated samples (about 30 ms) of history; before it has them
        // the sound is cut as an unvoiced sibilant would be.
        const double unvoicedDb = meanCutDb(t, samples(0.012, fs), samples(0.028, fs));
        EXPECT_EQ(t.voicing[samples(0.028, fs)], 0.0);
        EXPECT_GT(unvoicedDb, 0.5);
        // Once the voicing is known, only 5 % of that reduction remains.
        const double voicedDb = meanCutDb(t, samples(0.3, fs), in.size());
        EXPECT_GT(t.voicing.back(), 0.99);
        EXPECT_NEAR(voicedDb / unvoicedDb, 0.05, 0.003);
    }
}

TEST(DeEsser, SetUpConstantsAndRateRefusal)
{
    // A rate outside 22.05..192 kHz is refused and leaves the stage set up as it was (here for
    // 48 kHz); the rates it serves set it up for themselves.
    struct Case {
        double requestedHz, usedHz;
        std::int32_t decimation, holdLength;
    };
    const Case cases[] = {
        {44100.0, 44100.0, 6, 132},
        {48000.0, 48000.0, 6, 144},
        {88200.0, 88200.0, 11, 265},
        {96000.0, 96000.0, 12, 288},
        {22050.0, 22050.0, 3, 66},
        {192000.0, 192000.0, 24, 576},
        {22049.0, 48000.0, 6, 144},
        {192001.0, 48000.0, 6, 144},
        {0.0, 48000.0, 6, 144},
        {-44100.0, 48000.0, 6, 144},
        {std::numeric_limits<double>::quiet_NaN(), 48000.0, 6, 144},
        {std::numeric_limits<double>::infinity(), 48000.0, 6, 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requestedHz);
        DeEsser d = prepared(48000.0);
        if (DeEsser::deEsserRates.contains(c.requestedHz))
            d.prepare(c.requestedHz);
        else
            EXPECT_THROW(d.prepare(c.requestedHz), std::invalid_argument);
        EXPECT_EQ(d.sampleRate(), c.usedHz);
        EXPECT_EQ(d.decimation(), c.decimation);
        EXPECT_EQ(d.transientHoldLength(), c.holdLength);
        // Every set-up still de-esses: the output of an "s" stays finite and is cut.
        const auto s = sibilant(0.1, 0.1, d.sampleRate());
        const Trace t = runPerSample(d, s, s, 1.0);
        EXPECT_LT(d.cutGain(), 0.5);
        for (float v : t.left)
            ASSERT_TRUE(std::isfinite(v));
    }
}

/// A test programme mixing everything the detector reacts to: an "s", a tone, silence and bursts.
std::vector<float> programme(double fs, unsigned seed)
{
    auto s = concat(sibilant(0.1, 0.1, fs, seed), sine(300.0, 0.2, 0.05, fs));
    s = concat(std::move(s), std::vector<float>(samples(0.02, fs), 0.0f));
    auto voiced = sine(180.0, 0.1, 0.1, fs);
    const auto hiss = sibilant(0.08, 0.1, fs, seed + 1);
    for (std::size_t i = 0; i < voiced.size(); ++i)
        voiced[i] += hiss[i];
    return concat(std::move(s), voiced);
}

TEST(DeEsser, OutputDoesNotDependOnBlockSizeAndResetRestoresThePreparedState)
{
    const double fs = 96000.0;
    const auto left = programme(fs, 1), right = programme(fs, 5);
    // The voicing measure after each block too: the one of the last analysis, whether or not the
    // cut needed the analyses within the block. It does not depend on the depth, and at depth 0
    // no cut needs it, so sample by sample at depth 0 gives each sample's measure.
    std::vector<double> voicingAfter(left.size());
    {
        DeEsser d = prepared(fs);
        float l = 0.0f, r = 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i) {
            d.process(&left[i], &right[i], &l, &r, 1, 0.0);
            voicingAfter[i] = d.voicing();
        }
    }
    ASSERT_GT(*std::max_element(voicingAfter.begin(), voicingAfter.end()), 0.45); // the voiced part counts
    const auto runBlocks = [&](DeEsser& d, std::size_t block) {
        std::vector<float> outL(left.size()), outR(left.size());
        bool sameVoicing = true;
        for (std::size_t i = 0; i < left.size(); i += block) {
            const auto n = static_cast<std::int32_t>(std::min(block, left.size() - i));
            d.process(&left[i], &right[i], &outL[i], &outR[i], n, 0.5);
            sameVoicing = sameVoicing && d.voicing() == voicingAfter[i + static_cast<std::size_t>(n) - 1];
        }
        EXPECT_TRUE(sameVoicing);
        return std::pair{outL, outR};
    };
    DeEsser reference = prepared(fs);
    const auto expected = runBlocks(reference, 1);
    for (std::size_t block : {7u, 64u, 2048u, 100000u}) {
        SCOPED_TRACE(block);
        DeEsser d = prepared(fs);
        EXPECT_EQ(runBlocks(d, block), expected);
        // The same object after reset behaves as freshly prepared.
        d.reset();
        EXPECT_EQ(d.cutGain(), 1.0);
        EXPECT_EQ(runBlocks(d, block), expected);
    }
}

TEST(DeEsser, NullChannelsReadAsSilenceAndAreNotWritten)
{
    const double fs = 48000.0;
    const auto in = programme(fs, 3);
    const std::vector<float> zeros(in.size(), 0.0f);
    const auto n = static_cast<std::int32_t>(in.size());
    constexpr float untouched = 12345.0f;

    DeEsser withZeros = prepared(fs);
    std::vector<float> expectedL(in.size()), expectedR(in.size());
    withZeros.process(in.data(), zeros.data(), expectedL.data(), expectedR.data(), n, 0.5);

    DeEsser mono = prepared(fs);
    std::vector<float> outL(in.size()), outR(in.size(), untouched);
    mono.process(in.data(), nullptr, outL.data(), nullptr, n, 0.5);
    EXPECT_EQ(outL, expectedL);
    EXPECT_EQ(outR, std::vector<float>(in.size(), untouched));

    // The right channel alone, and no outputs at all: the state still follows the input.
    DeEsser rightOnly = prepared(fs);
    rightOnly.process(nullptr, in.data(), nullptr, outR.data(), n, 0.5);
    EXPECT_EQ(outR, expectedL);
    DeEsser silent = prepared(fs);
    silent.process(in.data(), nullptr, nullptr, nullptr, n, 0.5);
    EXPECT_EQ(silent.cutGain(), withZeros.cutGain());
    EXPECT_EQ(silent.voicing(), withZeros.voicing());
}

TEST(DeEsser, NonFiniteSamplesReadAsZero)
{
    const double fs = 48000.0;
    auto poisoned = programme(fs, 4), cleaned = poisoned;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (std::size_t i = 0; i < poisoned.size(); i += 97) {
        poisoned[i] = bad[i % 3];
        cleaned[i] = 0.0f;
    }
    const auto n = static_cast<std::int32_t>(poisoned.size());
    for (double depth : {0.0, 0.5}) {
        SCOPED_TRACE(depth);
        DeEsser a = prepared(fs), b = prepared(fs);
        std::vector<float> outA(poisoned.size()), outB(poisoned.size());
        a.process(poisoned.data(), poisoned.data(), outA.data(), nullptr, n, depth);
        b.process(cleaned.data(), cleaned.data(), outB.data(), nullptr, n, depth);
        EXPECT_EQ(outA, outB);
    }
}

TEST(DeEsser, UnpreparedStagePassesAudioUntouched)
{
    DeEsser d;
    const auto in = sibilant(0.1, 0.1, 48000.0);
    std::vector<float> out(in.size());
    d.process(in.data(), in.data(), out.data(), nullptr, static_cast<std::int32_t>(in.size()), 1.0);
    EXPECT_EQ(out, in);
    EXPECT_EQ(d.cutGain(), 1.0);
}

} // namespace
} // namespace zel::dsp
