// The stage contract (dsp/stage_contract.h) as every stage keeps it: each serves its whole range of
// rates, ends included, and refuses any other rate with std::invalid_argument before it changes
// anything, so that a stage refused a new rate goes on exactly as it was set up; and the stages that
// take buffers read a null input as silence, skip a null output and work in place.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dsp/background_attenuator.h"
#include "dsp/background_gate.h"
#include "dsp/de_esser.h"
#include "dsp/expander_detector.h"
#include "dsp/plosive_reducer.h"
#include "dsp/rumble_filter.h"
#include "dsp/spectral_frame.h"
#include "dsp/stage_contract.h"
#include "dsp/strength_governor.h"
#include "tests/dsp/noise_source.h"

namespace zel::dsp {
namespace {

/// Stereo noise with a loud onset half-way, the same for every stage.
struct Material {
    // The channels draw in turn from one seeded generator, so they differ from each other but
    // repeat on each construction. The level rises from 0.01 to 0.5 at the middle, which is sample
    // 15000 for the 30000 used here.
    std::vector<float> left, right;
    explicit Material(std::size_t length) : left(length), right(length)
    {
        signals::Noise noise(3);
        for (std::size_t i = 0; i < length; ++i) {
            const double level = i < length / 2 ? 0.01 : 0.5;
            left[i] = static_cast<float>(level * noise.next());
            right[i] = static_cast<float>(level * noise.next());
        }
    }
};

/// The left output of a stereo stage that `process(outLeft, outRight)` runs over the material.
template <class Process>
std::vector<double> leftOutput(const Material& m, Process process)
{
    // The right output is produced as well but dropped. Widening float to double is exact, so
    // comparing fingerprints still compares the samples bit for bit.
    std::vector<float> left(m.left.size()), right(m.left.size());
    process(left.data(), right.data());
    return {left.begin(), left.end()};
}

/// What became of a stage set up for 48 kHz and then asked for another rate: whether it refused,
/// and a fingerprint of what it does then (its output on the material and the figures it reports),
/// which depends on its set-up.
struct Outcome {
    bool refused = false;
    std::vector<double> fingerprint;
};

// The stage's class is hidden behind std::function, which lets unrelated classes share one list
// and one test loop. Each call builds its own stage, so no state passes from one rate to the next.
struct StageCase {
    const char* name;
    SampleRateRange range;
    std::function<Outcome(double rateHz)> prepareAgainAt;
};

// Stage has to be named at the call, because it cannot be deduced from a lambda; the lambdas then
// convert to the std::function parameters. The range is passed on for the test to probe and is not
// checked here.
template <class Stage>
StageCase stageCase(const char* name, SampleRateRange range, std::function<void(Stage&, double)> prepare,
                    std::function<std::vector<double>(Stage&)> fingerprint)
{
    // Both functions are captured by copy since the returned lambda outlives this call.
    return {name, range, [prepare, fingerprint](double rateHz) {
                Stage stage;
                // The first set-up stands outside the try block: a stage that rejects 48 kHz ends
                // the test with an exception instead of being counted as a proper refusal.
                prepare(stage, 48000.0);
                Outcome outcome;
                try {
                    // Just std::invalid_argument counts as a refusal. An exception of another type
                    // leaves the lambda and fails the test.
                    prepare(stage, rateHz);
                } catch (const std::invalid_argument&) {
                    outcome.refused = true;
                }
                // The fingerprint is taken in both cases. After a refusal it shows whether the
                // stage still works as set up for 48 kHz, which is what the contract demands.
                outcome.fingerprint = fingerprint(stage);
                return outcome;
            }};
}

// Builds the list of stages with their rate ranges and fingerprints. The lambdas that use the
// material hold a copy of it, because the local one is gone once this function returns. A new
// stage needs an entry here, and its fingerprint must depend on the rate, or a partial set-up
// would go unseen.
std::vector<StageCase> stages()
{
    const Material m(30000);
    const auto n = static_cast<std::int32_t>(m.left.size());
    std::vector<StageCase> cases;
    cases.push_back(stageCase<PlosiveReducer>(
        "PlosiveReducer", plosiveRates, [](PlosiveReducer& s, double fs) { s.prepare(fs); },
        [m, n](PlosiveReducer& s) {
            std::vector<double> f = leftOutput(m, [&](float* l, float* r) {
                s.process(m.left.data(), m.right.data(), l, r, n, {0.5, -24.0, 120.0});
            });
            // A figure that the stage reports joins the samples, so a set-up that changed the
            // reported latency but not the sound would still be noticed.
            f.push_back(s.latencySamples());
            return f;
        }));
    cases.push_back(stageCase<RumbleFilter>(
        "RumbleFilter", stageRates, [](RumbleFilter& s, double fs) { s.prepare(fs); },
        [m, n](RumbleFilter& s) {
            std::vector<double> f =
                leftOutput(m, [&](float* l, float* r) { s.process(m.left.data(), m.right.data(), l, r, n, 0.5); });
            f.push_back(s.onsetHoldSeconds());
            return f;
        }));
    cases.push_back(stageCase<StrengthGovernor>(
        "StrengthGovernor", stageRates, [](StrengthGovernor& s, double fs) { s.prepare(fs); },
        [m](StrengthGovernor& s) {
            // This stage takes one sample pair at a time and returns a number, so the fingerprint
            // is the series of returned values instead of an audio output.
            std::vector<double> f;
            for (std::size_t i = 0; i < m.left.size(); ++i)
                f.push_back(s.process(m.left[i], m.right[i]));
            f.push_back(s.hopSamples());
            return f;
        }));
    cases.push_back(stageCase<BackgroundAttenuator>(
        "BackgroundAttenuator", stageRates, [](BackgroundAttenuator& s, double fs) { s.prepare(fs, 2); },
        [m, n](BackgroundAttenuator& s) {
            std::vector<double> f = leftOutput(m, [&](float* l, float* r) {
                const float* in[2] = {m.left.data(), m.right.data()};
                float* out[2] = {l, r};
                s.process(in, out, 2, n, -7.0, 1.0);
            });
            f.push_back(s.latencySamples());
            return f;
        }));
    cases.push_back(stageCase<BackgroundGate>(
        "BackgroundGate", stageRates, [](BackgroundGate& s, double fs) { s.prepare(fs); },
        [m](BackgroundGate& s) {
            std::vector<double> f;
            for (std::size_t i = 0; i < m.left.size(); ++i) {
                // The two variables start as the input pair and are handed to apply, after which
                // the left one is recorded.
                float l = m.left[i], r = m.right[i];
                s.apply(m.left[i], m.right[i], 1.0, 53.0, l, r);
                f.push_back(static_cast<double>(l));
            }
            return f;
        }));
    cases.push_back(stageCase<ExpanderDetector>(
        "ExpanderDetector", stageRates, [](ExpanderDetector& s, double fs) { s.prepare(fs); },
        [m](ExpanderDetector& s) {
            std::vector<double> f;
            for (std::size_t i = 0; i < m.left.size(); ++i)
                f.push_back(s.process(m.left[i], m.right[i]) + s.levelDb());
            f.push_back(s.shortHoldSamples());
            return f;
        }));
    cases.push_back(stageCase<DeEsser>(
        "DeEsser", DeEsser::deEsserRates, [](DeEsser& s, double fs) { s.prepare(fs); },
        [m, n](DeEsser& s) {
            std::vector<double> f =
                leftOutput(m, [&](float* l, float* r) { s.process(m.left.data(), m.right.data(), l, r, n, 0.5); });
            f.push_back(s.decimation());
            return f;
        }));
    // The frame size stays at 2048 for all rates, so the bin positions follow the rate alone: 300
    // Hz is bin 13 at 48 kHz but would be bin 6 at 96 kHz. The edges and one bin therefore suffice
    // as a fingerprint without any signal.
    cases.push_back(stageCase<SpectralFrame>(
        "SpectralFrame", stageRates, [](SpectralFrame& s, double fs) { s.prepare(fs, 2048); },
        [](SpectralFrame& s) {
            std::vector<double> f(s.bandEdges().begin(), s.bandEdges().end());
            f.push_back(s.bins().hz300);
            return f;
        }));
    return cases;
}

TEST(StageContract, EveryStageServesItsRangeAndRefusesOtherRatesBeforeChangingAnything)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (const StageCase& stage : stages()) {
        SCOPED_TRACE(stage.name);
        // The reference stage is prepared twice at 48 kHz, while a refused one has been prepared
        // successfully once. Equal fingerprints thus also require that preparing again at the same
        // rate changes nothing.
        const std::vector<double> at48k = stage.prepareAgainAt(48000.0).fingerprint;
        for (double rateHz : {stage.range.lowestHz, stage.range.highestHz}) {
            SCOPED_TRACE(rateHz);
            EXPECT_FALSE(stage.prepareAgainAt(rateHz).refused);
        }
        // The first two values are the doubles right next to the ends, so the limits must be exact
        // and inclusive. NaN needs care in a range check: it is neither below the lowest nor above
        // the highest rate, so testing for those two cases alone would let it through.
        const double outside[] = {std::nextafter(stage.range.lowestHz, 0.0),
                                  std::nextafter(stage.range.highestHz, inf),
                                  0.0,
                                  -48000.0,
                                  nan,
                                  inf,
                                  -inf};
        for (double rateHz : outside) {
            SCOPED_TRACE(rateHz);
            const Outcome outcome = stage.prepareAgainAt(rateHz);
            EXPECT_TRUE(outcome.refused);
            // The comparison is exact, over the output as well as the reported figures, so a
            // single coefficient or buffer length altered before the throw can show.
            EXPECT_EQ(outcome.fingerprint, at48k) << "the refusal changed the 48 kHz set-up";
        }
    }
}

/// A stage that takes stereo buffers, freshly set up for 48 kHz for each call of `run`.
struct BufferStage {
    const char* name;
    std::function<void(const float* inL, const float* inR, float* outL, float* outR, std::int32_t n)> run;
};

// Works like stageCase: the class is named at the call and then hidden, so that stages with
// different parameters can all be run with the same five arguments.
template <class Stage>
BufferStage bufferStage(const char* name, std::function<void(Stage&)> prepare,
                        std::function<void(Stage&, const float*, const float*, float*, float*, std::int32_t)> process)
{
    return {name, [prepare, process](const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) {
                Stage stage;
                prepare(stage);
                // Two calls, so that a skipped output must still have advanced the stage's state.
                const std::int32_t half = n / 2;
                process(stage, inL, inR, outL, outR, half);
                const auto at = static_cast<std::size_t>(half);
                // A null pointer must stay null for the second half, as adding an offset to it is
                // undefined and would hand the stage an address that no longer reads as null. The
                // length n − half also covers an odd n. With 30000 samples the split falls at
                // 15000, just where the material turns loud.
                process(stage, inL ? inL + at : nullptr, inR ? inR + at : nullptr, outL ? outL + at : nullptr,
                        outR ? outR + at : nullptr, n - half);
            }};
}

// The stages whose process call takes whole buffers, with the same settings as in stages(). The
// stages fed sample by sample have no pointers that could be null and are left out.
std::vector<BufferStage> bufferStages()
{
    return {
        bufferStage<PlosiveReducer>(
            "PlosiveReducer", [](PlosiveReducer& s) { s.prepare(48000.0); },
            [](PlosiveReducer& s, const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) {
                s.process(inL, inR, outL, outR, n, {0.5, -24.0, 120.0});
            }),
        bufferStage<RumbleFilter>(
            "RumbleFilter", [](RumbleFilter& s) { s.prepare(48000.0); },
            [](RumbleFilter& s, const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) {
                s.process(inL, inR, outL, outR, n, 0.5);
            }),
        bufferStage<BackgroundAttenuator>(
            "BackgroundAttenuator", [](BackgroundAttenuator& s) { s.prepare(48000.0, 2); },
            [](BackgroundAttenuator& s, const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) {
                const float* in[2] = {inL, inR};
                float* out[2] = {outL, outR};
                s.process(in, out, 2, n, -7.0, 1.0);
            }),
        bufferStage<DeEsser>(
            "DeEsser", [](DeEsser& s) { s.prepare(48000.0); },
            [](DeEsser& s, const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) {
                s.process(inL, inR, outL, outR, n, 0.5);
            }),
    };
}

TEST(StageContract, BufferStagesReadNullAsSilenceSkipNullOutputsAndWorkInPlace)
{
    const Material m(30000);
    const auto n = static_cast<std::int32_t>(m.left.size());
    const std::vector<float> silence(m.left.size(), 0.0f);
    constexpr float untouched = 7.0f;
    for (const BufferStage& stage : bufferStages()) {
        SCOPED_TRACE(stage.name);
        std::vector<float> left(m.left.size()), right(m.left.size());
        // The reference run uses separate buffers and a right input of real zeros; the null and
        // in-place runs below are measured against it.
        stage.run(m.left.data(), silence.data(), left.data(), right.data(), n);

        // A null right input is silence; a null right output is not written, and the left is the same.
        std::vector<float> left2(m.left.size()), right2(m.left.size(), untouched);
        stage.run(m.left.data(), nullptr, left2.data(), nullptr, n);
        EXPECT_EQ(left2, left);
        EXPECT_EQ(right2, std::vector<float>(m.left.size(), untouched));

        // In place: each output the same buffer as its input.
        std::vector<float> inPlaceLeft = m.left, inPlaceRight = silence;
        stage.run(inPlaceLeft.data(), inPlaceRight.data(), inPlaceLeft.data(), inPlaceRight.data(), n);
        EXPECT_EQ(inPlaceLeft, left);
        EXPECT_EQ(inPlaceRight, right);
    }
}

} // namespace
} // namespace zel::dsp
