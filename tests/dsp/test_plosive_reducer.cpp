// Adaptive plosive reducer: the exact 10 ms delay, the set-up constants and refusals, steady and
// voiced low-frequency content passing untouched, a plosive burst cut in the low band, linked
// stereo, settings clamping, a crossover change in the stream, and the properties every stage owes
// the engine (block-size invariance, no allocation, the same bits on every vector path), and the
// crossover level's own logarithm against the library's.

#pragma GCC diagnostic ignored "-Wpsabi" // the kernels' four-lane values stay inside this file

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/plosive_reducer.h"
#include "dsp/simd/plosive_kernels_impl.h"
#include "dsp/simd/vector_path.h"
#include "tests/dsp/counting_allocator.h"
#include "tests/dsp/low_band_signals.h"

namespace {

using zel::dsp::PlosiveReducer;
using zel::dsp::ResidualAnalyser;
using namespace lowband;

const PlosiveReducer::Settings engineSettings{0.5, -24.0, 120.0};

struct Trace {
    Stereo out;
    double minLowGain = 1.0;
    double maxWeight = 0.0;
    std::vector<double> lowGains;
};

/// One sample per call, recording `lowGain` and `plosiveWeight` of every sample.
Trace runTraced(PlosiveReducer& reducer, const Stereo& in, const PlosiveReducer::Settings& settings = engineSettings)
{
    Trace t;
    t.out = Stereo(in.size());
    t.lowGains.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        reducer.process(&in.left[i], &in.right[i], &t.out.left[i], &t.out.right[i], 1, settings);
        t.minLowGain = std::min(t.minLowGain, reducer.lowGain());
        t.maxWeight = std::max(t.maxWeight, reducer.plosiveWeight());
        t.lowGains.push_back(reducer.lowGain());
    }
    return t;
}

Stereo runBlocks(PlosiveReducer& reducer, const Stereo& in, std::size_t block,
                 const PlosiveReducer::Settings& settings = engineSettings)
{
    Stereo out(in.size());
    for (std::size_t p = 0; p < in.size(); p += block) {
        const auto n = static_cast<std::int32_t>(std::min(block, in.size() - p));
        reducer.process(in.left.data() + p, in.right.data() + p, out.left.data() + p, out.right.data() + p, n,
                        settings);
    }
    return out;
}

bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

/// Index of the first sample where out ≠ in delayed by `delay` (with silence before), or npos.
std::size_t firstDepartureFromDelayed(const std::vector<float>& in, const std::vector<float>& out, std::size_t delay,
                                      std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const float expected = i < delay ? 0.0f : in[i - delay];
        if (std::memcmp(&expected, &out[i], sizeof(float)) != 0)
            return i;
    }
    return std::string::npos;
}

/// Voiced buzz at 150 Hz with a plosive at `burstSeconds`: a 70 Hz ring decaying over 25 ms.
double plosive(double t, double burstSeconds, double amplitude)
{
    if (t < burstSeconds)
        return 0.0;
    const double u = t - burstSeconds;
    return amplitude * std::exp(-u / 0.025) * std::sin(twoPi * 70.0 * u);
}
double voice(double t) { return harmonics(150.0, t, 4000.0, 0.2); }

constexpr double burstAt = 0.5;

Stereo voicedPlosive(double fs, bool inLeft = true, bool inRight = true)
{
    Stereo s(samplesFor(1.0, fs));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / fs;
        const double withBurst = voice(t) + plosive(t, burstAt, 0.6);
        s.left[i] = static_cast<float>(inLeft ? withBurst : voice(t));
        s.right[i] = static_cast<float>(inRight ? withBurst : voice(t));
    }
    return s;
}

/// Energy below 200 Hz of x[from, to).
double lowBandEnergy(const std::vector<float>& x, double fs, std::size_t from, std::size_t to)
{
    using namespace zel::dsp;
    const auto c = designButterworth(std::tan(std::numbers::pi * 200.0 / fs), butterworth4Damping);
    SvfCascade<2> lp;
    double sum = 0.0;
    for (std::size_t i = 0; i < to; ++i) {
        const double y = lp.lowPass(c, static_cast<double>(x[i]));
        if (i >= from)
            sum += y * y;
    }
    return sum;
}

// ---------------------------------------------------------------------------------------------

struct RateCase {
    double rate;
    std::int32_t delay, boxLength, maxTemplate, holdOff;
};

class PlosiveAtRate : public ::testing::TestWithParam<RateCase> {};
INSTANTIATE_TEST_SUITE_P(Rates, PlosiveAtRate,
                         ::testing::Values(RateCase{44100.0, 441, 117, 1772, 3529},
                                           RateCase{48000.0, 480, 128, 1928, 3841},
                                           RateCase{88200.0, 882, 234, 3536, 7057},
                                           RateCase{96000.0, 960, 255, 3848, 7681}),
                         [](const auto& param) { return std::to_string(static_cast<int>(param.param.rate)); });

TEST_P(PlosiveAtRate, SetUpConstantsAndInitialSilence)
{
    const RateCase& c = GetParam();
    PlosiveReducer reducer;
    reducer.prepare(c.rate);
    EXPECT_EQ(reducer.latencySamples(), c.delay);
    EXPECT_EQ(reducer.analyser().maxTemplate(), c.maxTemplate);

    // The first sample after a reset restarts the boxes for the 120 Hz crossover and the hold-off.
    Stereo in(1);
    in.left[0] = in.right[0] = 0.25f;
    runBlocks(reducer, in, 1);
    EXPECT_EQ(reducer.analyser().boxLength(), c.boxLength);
    EXPECT_EQ(reducer.analyser().holdOff() + 1, c.holdOff);

    // Silence in gives silence out.
    reducer.reset();
    const Stereo silence(samplesFor(0.5, c.rate));
    const Stereo out = runBlocks(reducer, silence, 1000);
    EXPECT_TRUE(bitIdentical(out.left, silence.left));
    EXPECT_TRUE(bitIdentical(out.right, silence.right));
}

TEST_P(PlosiveAtRate, PlosiveOnVoiceIsCutInTheLowBandAfterTheHoldOff)
{
    const RateCase& c = GetParam();
    const double fs = c.rate;
    PlosiveReducer reducer;
    reducer.prepare(fs);
    const auto delay = static_cast<std::size_t>(c.delay);

    // A burst in the hold-off after reset is left alone: the output is the input delayed.
    Stereo early = voicedPlosive(fs);
    for (std::size_t i = 0; i < early.size(); ++i) {
        const double t = static_cast<double>(i) / fs;
        early.left[i] = early.right[i] = static_cast<float>(voice(t) + plosive(t, 0.01, 0.6));
    }
    const Trace held = runTraced(reducer, early);
    EXPECT_EQ(firstDepartureFromDelayed(early.left, held.out.left, delay, static_cast<std::size_t>(c.holdOff)),
              std::string::npos);

    reducer.reset();
    const Stereo in = voicedPlosive(fs);
    const Trace t = runTraced(reducer, in);
    EXPECT_EQ(t.maxWeight, 1.0);
    EXPECT_LT(t.minLowGain, 0.2);
    // The voice before the burst is untouched; the burst loses a good part of its low band.
    const std::size_t burst = samplesFor(burstAt, fs);
    EXPECT_GE(firstDepartureFromDelayed(in.left, t.out.left, delay, in.size()), burst + delay);
    std::vector<float> aligned(t.out.left.begin() + static_cast<std::ptrdiff_t>(delay), t.out.left.end());
    const std::size_t end = burst + samplesFor(0.1, fs);
    const double changeDb =
        10.0 * std::log10(lowBandEnergy(aligned, fs, burst, end) / lowBandEnergy(in.left, fs, burst, end));
    EXPECT_LT(changeDb, -2.0);
    EXPECT_TRUE(bitIdentical(t.out.left, t.out.right));
}

TEST(PlosiveReducer, RefusesUnsupportedSetUpsWithTheirTexts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    PlosiveReducer reducer;
    reducer.prepare(48000.0);
    for (const double rate : {0.0, -48000.0, 31999.0, 192001.0, nan, inf}) {
        SCOPED_TRACE(rate);
        try {
            reducer.prepare(rate);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unsupported plosive sample rate");
        }
        EXPECT_EQ(reducer.latencySamples(), 480); // refused before anything changed
    }

    struct AnalyserCase {
        double rate;
        std::int32_t delay;
    };
    for (const AnalyserCase c : {AnalyserCase{48000.0, 479}, AnalyserCase{48000.0, 481}, AnalyserCase{20000.0, 200},
                                 AnalyserCase{200000.0, 2000}, AnalyserCase{nan, 480}}) {
        SCOPED_TRACE(c.rate);
        ResidualAnalyser analyser;
        try {
            analyser.prepare(c.rate, c.delay);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Adaptive plosive requires 32–192 kHz and a ten millisecond stage delay");
        }
    }
    EXPECT_NO_THROW(ResidualAnalyser().prepare(32000.0, 320));
    EXPECT_NO_THROW(ResidualAnalyser().prepare(192000.0, 1920));

    // Unprepared, nothing is written.
    PlosiveReducer fresh;
    EXPECT_EQ(fresh.latencySamples(), 0);
    std::vector<float> in(64, 0.5f), outL(64, 7.0f), outR(64, 7.0f);
    fresh.process(in.data(), in.data(), outL.data(), outR.data(), 64, engineSettings);
    EXPECT_TRUE(std::all_of(outL.begin(), outL.end(), [](float v) { return v == 7.0f; }));
    EXPECT_TRUE(std::all_of(outR.begin(), outR.end(), [](float v) { return v == 7.0f; }));
}

struct SteadyCase {
    const char* name;
    double (*signal)(double t);
};

class SteadyLowContent : public ::testing::TestWithParam<SteadyCase> {};
INSTANTIATE_TEST_SUITE_P(
    Signals, SteadyLowContent,
    ::testing::Values(SteadyCase{"Sine100Hz", [](double s) { return 0.5 * std::sin(twoPi * 100.0 * s); }},
                      SteadyCase{"Sine40Hz", [](double s) { return 0.5 * std::sin(twoPi * 40.0 * s); }},
                      SteadyCase{"Bass55Hz", [](double s) { return harmonics(55.0, s, 2000.0, 0.5); }},
                      SteadyCase{"Voice150Hz", [](double s) { return voice(s); }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_P(SteadyLowContent, PassesUnchangedButDelayed)
{
    for (const double fs : {48000.0, 96000.0}) {
        SCOPED_TRACE(fs);
        PlosiveReducer reducer;
        reducer.prepare(fs);
        Stereo in(samplesFor(2.0, fs));
        for (std::size_t i = 0; i < in.size(); ++i)
            in.left[i] = in.right[i] = static_cast<float>(GetParam().signal(static_cast<double>(i) / fs));
        const Trace t = runTraced(reducer, in);
        EXPECT_LT(t.minLowGain, 0.5); // the compressor acts on the low band; only the weight holds it back
        EXPECT_EQ(t.maxWeight, 0.0);
        const auto delay = static_cast<std::size_t>(reducer.latencySamples());
        EXPECT_EQ(firstDepartureFromDelayed(in.left, t.out.left, delay, in.size()), std::string::npos);
        EXPECT_EQ(firstDepartureFromDelayed(in.right, t.out.right, delay, in.size()), std::string::npos);
    }
}

TEST(PlosiveReducer, WeakLowBandUnderLoudSignalKeepsTheGainAtOne)
{
    // Low band about 30 dB under the full signal: the compressor stays below its knee.
    const double fs = 48000.0;
    Stereo in(samplesFor(1.0, fs));
    const auto hiss = bandNoise(in.size(), fs, 1000.0, 8000.0, 0.3, 5);
    for (std::size_t i = 0; i < in.size(); ++i)
        in.left[i] = in.right[i] =
            static_cast<float>(static_cast<double>(hiss[i]) + plosive(static_cast<double>(i) / fs, burstAt, 0.005));
    PlosiveReducer reducer;
    reducer.prepare(fs);
    const Trace t = runTraced(reducer, in);
    EXPECT_EQ(t.minLowGain, 1.0);
    EXPECT_EQ(firstDepartureFromDelayed(in.left, t.out.left, 480, in.size()), std::string::npos);

    // The same signal under the lowest threshold does compress: the threshold is what held it.
    reducer.reset();
    EXPECT_LT(runTraced(reducer, in, {0.5, -48.0, 120.0}).minLowGain, 1.0);
}

TEST(PlosiveReducer, StereoLinksWeightAndGainButEachChannelSubtractsItsOwnResidual)
{
    const double fs = 48000.0;
    PlosiveReducer reducer;
    reducer.prepare(fs);
    const Stereo both = voicedPlosive(fs);
    const Trace mono = runTraced(reducer, both);

    // Burst and voice on the left, silence on the right: the right stays silent, and the left is
    // cut exactly as when both channels carry it (the silent channel neither gains nor weighs).
    Stereo leftOnly = both;
    std::fill(leftOnly.right.begin(), leftOnly.right.end(), 0.0f);
    reducer.reset();
    const Trace left = runTraced(reducer, leftOnly);
    EXPECT_TRUE(bitIdentical(left.out.left, mono.out.left));
    EXPECT_TRUE(std::all_of(left.out.right.begin(), left.out.right.end(), [](float v) { return v == 0.0f; }));

    // Non-periodic low noise on the right passes untouched on its own, but is cut while the left
    // channel's plosive raises the shared weight.
    Stereo noiseOnly(both.size());
    noiseOnly.left = noiseOnly.right = bandNoise(both.size(), fs, 50.0, 150.0, 0.1, 6);
    reducer.reset();
    const Trace alone = runTraced(reducer, noiseOnly);
    EXPECT_EQ(firstDepartureFromDelayed(noiseOnly.right, alone.out.right, 480, both.size()), std::string::npos);
    Stereo mixed = both;
    mixed.right = noiseOnly.right;
    reducer.reset();
    const Trace linked = runTraced(reducer, mixed);
    const std::size_t departure = firstDepartureFromDelayed(mixed.right, linked.out.right, 480, both.size());
    EXPECT_GE(departure, samplesFor(burstAt, fs) + 480);
    EXPECT_LT(departure, samplesFor(burstAt + 0.05, fs) + 480);

    // Swapping the inputs swaps the outputs exactly.
    Stereo swapped(both.size());
    swapped.left = mixed.right;
    swapped.right = mixed.left;
    reducer.reset();
    const Trace mirror = runTraced(reducer, swapped);
    EXPECT_TRUE(bitIdentical(mirror.out.left, linked.out.right));
    EXPECT_TRUE(bitIdentical(mirror.out.right, linked.out.left));
}

TEST(PlosiveReducer, SettingsAreClampedAndRounded)
{
    struct Case {
        PlosiveReducer::Settings a, b;
        bool same;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {{0.5, -100.0, 120.0}, {0.5, -48.0, 120.0}, true}, // threshold floor
        {{0.5, 6.0, 120.0}, {0.5, 0.0, 120.0}, true},      // threshold ceiling
        {{0.5, -24.04, 120.0}, {0.5, -24.0, 120.0}, true}, // 0.1 dB steps
        {{0.5, -24.0, 500.0}, {0.5, -24.0, 250.0}, true},  // crossover ceiling
        {{0.5, -24.0, 5.0}, {0.5, -24.0, 20.0}, true},     // crossover floor
        {{3.0, -24.0, 120.0}, {1.0, -24.0, 120.0}, true},  // amount ceiling
        {{nan, nan, nan}, {0.0, 0.0, 20.0}, true},         // non-finite settings read as 0
        {{0.5, -48.0, 120.0}, {0.5, -24.0, 120.0}, false}, // and the settings do matter
        {{0.5, -24.0, 250.0}, {0.5, -24.0, 120.0}, false}, {{1.0, -24.0, 120.0}, {0.5, -24.0, 120.0}, false},
    };
    const double fs = 48000.0;
    const Stereo in = voicedPlosive(fs);
    PlosiveReducer reducer;
    reducer.prepare(fs);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.amount << " " << c.a.thresholdDb << " dB " << c.a.crossoverHz << " Hz");
        reducer.reset();
        const Stereo a = runBlocks(reducer, in, 256, c.a);
        reducer.reset();
        const Stereo b = runBlocks(reducer, in, 256, c.b);
        EXPECT_EQ(bitIdentical(a.left, b.left), c.same);
    }

    // Amount 0 gives the delayed input exactly, whatever the detectors say.
    reducer.reset();
    const Stereo dry = runBlocks(reducer, in, 256, {0.0, -24.0, 120.0});
    EXPECT_EQ(firstDepartureFromDelayed(in.left, dry.left, 480, in.size()), std::string::npos);
}

TEST(PlosiveReducer, BlockSizeResetInPlaceAndAllocationFreeProcessing)
{
    const double fs = 48000.0;
    Stereo in = voicedPlosive(fs, true, false);
    for (std::size_t i = 100; i < in.size(); i += 4999)
        in.left[i] = std::numeric_limits<float>::quiet_NaN();
    // Negative zeros: a frame without a cut is its input to the bit, −0 included, whether it ends a
    // block or not.
    for (std::size_t i = 37; i < in.size(); i += 101)
        in.right[i] = -0.0f;
    PlosiveReducer reducer;
    reducer.prepare(fs);
    const Stereo whole = runBlocks(reducer, in, 1);
    EXPECT_TRUE(std::all_of(whole.left.begin(), whole.left.end(), [](float v) { return std::isfinite(v); }));

    reducer.reset();
    Stereo chunked(in.size());
    Noise sizes(9);
    long allocations = 0;
    {
        zel::testing::CountAllocations counter;
        for (std::size_t p = 0; p < in.size();) {
            const auto n = std::min<std::size_t>(1 + static_cast<std::size_t>(sizes.uniform() * 3000.0), in.size() - p);
            reducer.process(in.left.data() + p, in.right.data() + p, chunked.left.data() + p, chunked.right.data() + p,
                            static_cast<std::int32_t>(n), engineSettings);
            p += n;
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(bitIdentical(whole.left, chunked.left));
    EXPECT_TRUE(bitIdentical(whole.right, chunked.right));

    // A fresh prepare and in-place processing give the same result again.
    reducer.prepare(fs);
    Stereo inPlace = in;
    reducer.process(inPlace.left.data(), inPlace.right.data(), inPlace.left.data(), inPlace.right.data(),
                    static_cast<std::int32_t>(inPlace.size()), engineSettings);
    EXPECT_TRUE(bitIdentical(whole.left, inPlace.left));
    EXPECT_TRUE(bitIdentical(whole.right, inPlace.right));
}

TEST(PlosiveReducer, CrossoverChangeRestartsTheBoxesOnEveryPathAndBlockSize)
{
    // 0.3 s at 120 Hz, then 200 Hz: the boxes restart with 77 samples and the hold-off with them,
    // so the output is the delayed input again for the hold-off; the burst at 0.5 s, after it, is
    // still cut. Per-sample calls, random blocks and both vector paths give the same bits.
    const double fs = 48000.0;
    const Stereo in = voicedPlosive(fs, true, false);
    const std::size_t change = samplesFor(0.3, fs);
    const std::size_t holdOff = static_cast<std::size_t>(std::trunc(0.08 * fs)) + 1;
    const PlosiveReducer::Settings later{0.5, -24.0, 200.0};
    struct Run {
        Stereo out;
        std::int32_t boxLength = 0;
        double maxWeightAfterHold = 0.0;
    };
    const auto run = [&](bool baselineOnly, bool perSample) {
        zel::dsp::simd::useBaselineOnlyForTests(baselineOnly);
        PlosiveReducer reducer;
        reducer.prepare(fs);
        zel::dsp::simd::useBaselineOnlyForTests(false);
        Run r;
        r.out = Stereo(in.size());
        Noise sizes(3);
        for (std::size_t p = 0; p < in.size();) {
            std::size_t n = perSample ? 1 : 1 + static_cast<std::size_t>(sizes.uniform() * 700.0);
            n = std::min({n, in.size() - p, p < change ? change - p : in.size()});
            reducer.process(in.left.data() + p, in.right.data() + p, r.out.left.data() + p, r.out.right.data() + p,
                            static_cast<std::int32_t>(n), p < change ? engineSettings : later);
            p += n;
            if (p == change + n && p > change)
                r.boxLength = reducer.analyser().boxLength();
            if (p > change + holdOff)
                r.maxWeightAfterHold = std::max(r.maxWeightAfterHold, reducer.plosiveWeight());
        }
        return r;
    };

    const Run single = run(false, true);
    EXPECT_EQ(single.boxLength, 77);
    // From the change on, the hold-off: the input delayed by 480, exactly.
    std::vector<float> fromChange(in.left.begin() + static_cast<std::ptrdiff_t>(change - 480), in.left.end());
    std::vector<float> outFromChange(single.out.left.begin() + static_cast<std::ptrdiff_t>(change),
                                     single.out.left.end());
    EXPECT_GE(firstDepartureFromDelayed(fromChange, outFromChange, 0, outFromChange.size()), holdOff);
    EXPECT_EQ(single.maxWeightAfterHold, 1.0);
    const std::size_t burst = samplesFor(burstAt, fs);
    std::vector<float> aligned(single.out.left.begin() + 480, single.out.left.end());
    const std::size_t end = burst + samplesFor(0.1, fs);
    EXPECT_LT(10.0 * std::log10(lowBandEnergy(aligned, fs, burst, end) / lowBandEnergy(in.left, fs, burst, end)), -2.0);

    const Run blocks = run(false, false);
    EXPECT_TRUE(bitIdentical(blocks.out.left, single.out.left));
    EXPECT_TRUE(bitIdentical(blocks.out.right, single.out.right));
    if (zel::dsp::simd::processorHasAvx2()) {
        const Run baseline = run(true, false);
        EXPECT_TRUE(bitIdentical(baseline.out.left, single.out.left));
        EXPECT_TRUE(bitIdentical(baseline.out.right, single.out.right));
    }
}

TEST(PlosiveReducer, CrossoverLevelLogarithmIsTheLibraryCoreToTheBit)
{
    // The level's own exponent step must give the core's value over the ratio's whole range: both
    // sides of √½ (where the exponent steps), below 1 (negative exponents) and the extremes.
    namespace fm = zel::dsp::fastmath;
    const double rootHalf = std::sqrt(0.5);
    std::vector<double> ratios = {1e-40,    1e-20,
                                  0.5,      std::nextafter(rootHalf, 0.0),
                                  rootHalf, std::nextafter(rootHalf, 1.0),
                                  1.0,      std::sqrt(2.0),
                                  2.0,      3.7,
                                  1e10,     1e32,
                                  1.2e83};
    for (double r = 1e-40; r < 1e84; r *= 1.0137)
        ratios.push_back(r);
    for (const double r : ratios) {
        const fm::Double2 v{r, r};
        const fm::Double2 ours = zel::dsp::simd::plosive::decimalLogOf(v);
        const fm::Double2 core = fm::detail::logCore<fm::detail::DecimalLog>(v);
        ASSERT_EQ(std::memcmp(&ours, &core, sizeof ours), 0) << r;
        // The level's decibels, with the factor of 10 in the coefficients: within rounding of 10·core.
        const double decibels = zel::dsp::simd::plosive::scaledDecimalLogOf<10.0>(v)[0];
        ASSERT_NEAR(decibels, 10.0 * core[0], 1e-15 * std::fabs(10.0 * core[0])) << r;
    }
}

} // namespace
