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
// expander from 1/3 to 1. After a reset the output is exactly 0 for the plosive reducer's latency
// + L samples and then carries the processed input from its first sample on, so the delay always
// equals the reported latency.
//
// prepare sizes everything and may refuse (false) or throw (a stage's refusal or a failed
// allocation; the frame catches both); reset returns to the warm-up state; process never
// allocates, waits or throws. Single-threaded; the owner serialises calls. The stages it owns keep
// the contract of dsp/stage_contract.h.

#include "dsp/background_attenuator.h"
#include "dsp/background_gate.h"
#include "dsp/de_esser.h"
#include "dsp/expander_detector.h"
#include "dsp/plosive_reducer.h"
#include "dsp/rumble_filter.h"
#include "dsp/strength_governor.h"

#include "dsp/dsp_helpers.h"
#include "dsp/engine_limits.h"
#include "dsp/nonblocking.h"
#include "dsp/simd/engine_kernels.h"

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

    /// The engine runs at exactly the rates of engineRates.
    static bool supportsSampleRate(double sampleRateHz) noexcept { return isEngineRate(sampleRateHz); }

    /// Prepares for one of engineRates and blocks of up to blockSize samples (worked in sub-blocks
    /// of at most maxSubBlockSamples). False for any other rate or a non-positive block size. A
    /// stage's set-up error or a failed allocation propagates as an exception and leaves the engine
    /// not prepared.
    bool prepare(double sampleRateHz, std::int32_t blockSize);

    /// Back to the warm-up state after prepare; does nothing when not prepared.
    void reset() noexcept;

    /// count ≤ subBlockSamples() samples, finite inputs within ±inputLimit, non-null buffers,
    /// inputs distinct from outputs.
    /// engineAmount is 0.5..1 (the positive half of the knob); values outside are clamped, a
    /// non-finite one reads as 0.5. Does nothing when count ≤ 0 or not prepared.
    /// `inputSanitised` promises that every input sample is ±0 or a normal float within
    /// ±inputLimit (as runs::allSanitised tests), so that the engine reads them in place unchecked.
    void process(const float* inputLeft, const float* inputRight, float* outputLeft, float* outputRight,
                 std::int32_t count, double engineAmount, bool inputSanitised = false) noexcept VEXLO_NONBLOCKING;

    /// The plosive reducer's latency plus the background attenuator's while prepared, else 0.
    std::int32_t latencySamples() const noexcept;
    /// Latency plus one second while prepared, else 0.
    std::int32_t tailSamples() const noexcept;

    // Read-only views for tests and tools.
    bool isPrepared() const noexcept { return prepared_; }
    double smoothedAmount() const noexcept { return amount_.value(); }
    double gateAttenuationDb() const noexcept { return backgroundGate_.gateAttenuation; }
    double expanderAttenuationDb() const noexcept { return expanderDetector_.expanderAttenuation; }
    std::int32_t subBlockSamples() const noexcept { return subBlockSize_; }
    std::int32_t lookAheadSamples() const noexcept { return lookAheadSamples_; }
    std::size_t ringSamples() const noexcept { return detectorRing_.size(); }

private:
    struct AlignedPair {
        float left;
        float right;
    };
    static_assert(sizeof(AlignedPair) == 2 * sizeof(float), "aligned pairs are written as interleaved floats");

    /// The analysis driver over slice positions [start, end); also the expander's targets, its
    /// verdicts times expanderWeight, for the same positions.
    void analyse(std::int32_t start, std::int32_t end, double floorDb, double rumbleStrength,
                 double expanderWeight) noexcept;
    /// One run of the background attenuator over slice positions [start, end) at one strength.
    void attenuateRun(std::int32_t start, std::int32_t end, double floorDb, double strength,
                      bool collectWeights) noexcept;
    /// One slice of constant engine amount: positions p .. p + n − 1 of the call.
    void processSlice(bool inputSanitised, const float* inputLeftAt, const float* inputRightAt, float* outputLeftAt,
                      float* outputRightAt, std::int32_t n) noexcept;
    /// The knob-driven background gate over slice positions [start, end) of the output.
    void gate(std::int32_t start, std::int32_t end, double gateDepthDb, float* outputLeft, float* outputRight) noexcept;
    /// The look-ahead expander gain over slice positions [start, end) of the output.
    void expand(std::int32_t start, std::int32_t end, float* outputLeft, float* outputRight) noexcept;

    // The expander's passes, on the vector path chosen in prepare.
    const simd::EngineKernels* kernels_ = &simd::engineKernels(simd::VectorPath::sse2);
    std::unique_ptr<PlosiveReducer> plosiveReducer_;
    RumbleFilter rumbleFilter_;
    StrengthGovernor strengthGovernor_;
    SharedFrameFeatures sharedFeatures_; // the governor's frame analyses, for the attenuator
    BackgroundAttenuator backgroundAttenuator_;
    BackgroundGate backgroundGate_{};
    // Last gain of the gate: its attenuation settles to values that repeat from sample to sample,
    // and then their exp need not be taken again.
    BackgroundGate::GainMemo gateGain_{};
    ExpanderDetector expanderDetector_;
    std::vector<double> detectorRing_; // expander verdicts (dB), indexed by stream position
    // Target (weighted verdict) aligned D samples ahead of the audio; expand replaces each by the
    // attenuation it gives.
    std::vector<double> lookAheadAttenuation_;
    std::int32_t lookAheadSamples_ = 384; // D = lround(0.008·fs)
    DeEsser deEsser_;
    std::vector<float> inputLeft_, inputRight_;
    std::vector<float> plosiveLeft_, plosiveRight_;
    std::vector<float> rumbleLeft_, rumbleRight_;
    std::vector<float> backgroundLeft_, backgroundRight_;
    std::vector<AlignedPair> alignedPairs_;
    std::vector<double> backgroundWeights_;
    std::uint64_t sampleCount_ = 0;
    std::uint64_t ringMask_ = 0;
    std::int32_t subBlockSize_ = 0;
    std::int32_t plosiveLatency_ = 0;
    std::int32_t backgroundLatency_ = 0;
    std::int32_t plosiveWarmup_ = 0;
    std::int32_t backgroundWarmup_ = 0;
    std::int32_t tailSamples_ = 0;
    LinearGlide amount_;
    bool prepared_ = false;
};

} // namespace zel::dsp
