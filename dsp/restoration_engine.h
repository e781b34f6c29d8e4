#pragma once
// The restoration engine: owns every processing stage, the work buffers between them and the
// delay bookkeeping that keeps them aligned.
//
// Per slice (stereo, 32-bit buffers between stages, double-precision state):
//   input → plosive reducer (10 ms delay)
//         → analysis driver: rumble filter; per sample the expander detector and the strength
//           governor; delay rings that align both with the background attenuator's latency
//           L = 13N − 1; the background attenuator over runs of constant strength
//         → de-esser → background gate (knob above its centre) → look-ahead expander gain → output.
//
// The engine amount is the positive half of the knob, 0.5..1, glided over 5 ms in one-sample
// steps; its strength g = 2(amount − 0.5) sets the gate depth 18g + 35g² dB and weights the
// expander from 1/3 to 1. After a reset the output is exactly 0 for plosiveDelay + L samples and
// then carries the processed input from its first sample on, so the delay always equals the
// reported latency.
//
// prepare sizes everything and may refuse or throw (the frame catches); reset returns to the
// warm-up state; process never allocates, waits or throws. Single-threaded: all calls come from
// the engine frame's caller.

#include "dsp/background_attenuator.h"
#include "dsp/background_gate.h"
#include "dsp/de_esser.h"
#include "dsp/expander_detector.h"
#include "dsp/plosive_reducer.h"
#include "dsp/rumble_filter.h"
#include "dsp/strength_governor.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zel::dsp {

class RestorationEngine {
public:
    RestorationEngine();
    ~RestorationEngine();
    RestorationEngine(const RestorationEngine&) = delete;
    RestorationEngine& operator=(const RestorationEngine&) = delete;

    /// The engine runs at exactly 44100, 48000, 88200 or 96000 Hz.
    static bool supportsSampleRate(double sampleRate) noexcept
    {
        return sampleRate == 44100.0 || sampleRate == 48000.0 || sampleRate == 88200.0 || sampleRate == 96000.0;
    }

    /// Prepares for one of 44100, 48000, 88200, 96000 Hz and blocks of up to blockSize samples
    /// (worked in sub-blocks of at most 2048). False for any other rate or a non-positive block size.
    /// A stage's set-up error or a failed allocation propagates as an exception and leaves the
    /// engine not prepared.
    bool prepare(double sampleRate, std::int32_t blockSize);

    /// Back to the warm-up state after prepare; does nothing when not prepared.
    void reset() noexcept;

    /// count ≤ subBlockSamples() samples, finite inputs within ±1e12, inputs distinct from outputs.
    /// engineAmount is 0.5..1 (the positive half of the knob); values outside are clamped, a
    /// non-finite one reads as 0.5. Does nothing when count ≤ 0 or not prepared.
    void process(const float* inputLeft, const float* inputRight, float* outputLeft, float* outputRight,
                 std::int32_t count, double engineAmount) noexcept;

    /// plosiveDelay + backgroundLatency while prepared, else 0.
    std::int32_t latencySamples() const noexcept;
    /// Latency plus one second while prepared, else 0.
    std::int32_t tailSamples() const noexcept;

    // Read-only views for tests and tools.
    bool isPrepared() const noexcept { return prepared; }
    double smoothedAmount() const noexcept { return amountNow; }
    double gateAttenuationDb() const noexcept { return backgroundGate.gateAttenuation; }
    double expanderAttenuationDb() const noexcept { return expanderDetector.expanderAttenuation; }
    std::int32_t subBlockSamples() const noexcept { return subBlockSize; }
    std::int32_t lookAheadSamples() const noexcept { return lookAhead; }
    std::size_t ringSamples() const noexcept { return pairRing.size(); }

private:
    struct AlignedPair {
        float left;
        float right;
    };

    /// The analysis driver over slice positions [start, end).
    void analyse(std::int32_t start, std::int32_t end, double floorDb, double rumbleStrength) noexcept;
    /// One run of the background attenuator over slice positions [start, end) at one strength.
    void attenuateRun(std::int32_t start, std::int32_t end, double floorDb, double strength,
                      bool collectWeights) noexcept;
    /// One slice of constant engine amount: positions p .. p + n − 1 of the call.
    void processSlice(const float* inputLeftAt, const float* inputRightAt, float* outputLeftAt, float* outputRightAt,
                      std::int32_t n) noexcept;

    std::unique_ptr<PlosiveReducer> plosiveReducer;
    RumbleFilter rumbleFilter;
    StrengthGovernor strengthGovernor;
    BackgroundAttenuator backgroundAttenuator;
    BackgroundGate backgroundGate{};
    // Last gains of the gate and of the look-ahead expander: both attenuations settle to values
    // that repeat from sample to sample, and then their exp need not be taken again.
    BackgroundGate::GainMemo gateGain{};
    BackgroundGate::GainMemo expanderGain{};
    ExpanderDetector expanderDetector;
    std::vector<double> detectorRing;         // expander verdicts (dB), indexed like pairRing
    std::vector<double> lookAheadAttenuation; // verdict aligned D samples ahead of the audio
    std::int32_t lookAhead = 384;             // D = lround(0.008·fs)
    DeEsser deEsser;
    std::vector<float> inputLeft, inputRight;
    std::vector<float> plosiveLeft, plosiveRight;
    std::vector<float> rumbleLeft, rumbleRight;
    std::vector<float> backgroundLeft, backgroundRight;
    std::vector<std::uint64_t> pairRing; // filtered pairs: left float in the low half, right in the high
    std::vector<AlignedPair> alignedPairs;
    std::vector<double> backgroundWeights;
    std::uint64_t sampleCounter = 0;
    std::uint64_t ringMask = 0;
    std::int32_t subBlockSize = 0;
    std::int32_t plosiveDelay = 0;
    std::int32_t backgroundLatency = 0;
    std::int32_t plosiveWarmup = 0;
    std::int32_t backgroundWarmup = 0;
    std::int32_t tail = 0;
    double sampleRate = 48000.0;
    double amountNow = 0.5;
    double amountTarget = 0.5;
    double amountStep = 0.0;
    std::int32_t amountRampRemaining = 0;
    bool amountInitialised = false;
    bool prepared = false;
};

} // namespace zel::dsp
