#pragma once
// Expander detector: decides per sample how many dB of downward expansion the engine's final gain
// stage applies. It follows the 3 ms level of the stereo signal, measures every 5 ms how periodic
// (voiced) the last 40 ms are, tracks the level of voiced passages and the noise floor between
// them and derives a threshold from both. Sound neither voiced nor above the threshold is pushed
// down 3 dB per dB below it (soft knee, at most 36 dB), scaled down by the voicing, and never while
// a hold after voiced or loud sound or after a transient runs.
//
// Keeps the stage contract (dsp/stage_contract.h) over stageRates. Before the first prepare,
// process runs on the constants of 48 kHz with its smoothing stopped and returns 0.

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "dsp/detector_transforms.h"
#include "dsp/dsp_helpers.h"
#include "dsp/fft.h"
#include "dsp/nonblocking.h"
#include "dsp/simd/level_kernels.h"

namespace zel::dsp {

class ExpanderDetector {
public:
    static constexpr int historyLength = 320; // decimated samples per channel (40 ms at 8 kHz)

    /// Computes the constants for `sampleRateHz` and resets. Refuses a rate outside stageRates.
    void prepare(double sampleRateHz);
    /// Rings, counters, levels, periodicity and expanderAttenuation cleared; V = F = −100 dB, invalid.
    void reset() noexcept;

    /// One stereo sample in; returns the reduction in dB, 0..36.
    double process(float left, float right) noexcept VEXLO_NONBLOCKING
    {
        double reduction = 0.0;
        process(&left, &right, 1, &reduction);
        return reduction;
    }
    /// `count` stereo samples in; reductions[i] is the reduction for sample i (the same values as
    /// one sample at a time).
    void process(const float* left, const float* right, int count, double* reductions) noexcept VEXLO_NONBLOCKING;

    /// One-pole factor of the engine's expander gain while its attenuation falls (0.5 ms):
    /// 1 − exp(−1/(0.0005·fs)).
    double attenuationFallFactor() const noexcept { return attenuationFallFactor_; }
    /// One-pole factor of the engine's expander gain while its attenuation rises (45 ms):
    /// 1 − exp(−1/(0.045·fs)).
    double attenuationRiseFactor() const noexcept { return attenuationRiseFactor_; }

    /// Reduction for a level `belowThresholdDb` = θ − ℓ below the threshold, before voicing:
    /// 3 dB per dB with a soft knee of ±3 dB, at most 36 dB.
    static double kneeReductionDb(double belowThresholdDb) noexcept;

    /// Periodicity ρ (0..1) of the last analysis.
    double periodicity() const noexcept { return periodicity_; }
    /// Values of the sample processed last: voicing u (0..1), level ℓ and threshold θ in dB.
    double voicing() const noexcept { return voicing_; }
    double levelDb() const noexcept { return levelDb_; }
    double thresholdDb() const noexcept { return thresholdDb_; }
    int shortHoldSamples() const noexcept { return shortHold_; }
    int longHoldSamples() const noexcept { return longHold_; }

    /// Smoothed expander attenuation in dB: owned here, read and written by the engine's
    /// expander gain; 0 after prepare and reset.
    double expanderAttenuation = 0.0;

    /// Samples taken per call of the block form at most (longer calls are taken in pieces).
    static constexpr int pieceSamples = 256;

private:
    /// The recursions of `count` ≤ pieceSamples samples that need no decision: the 3 ms powers,
    /// the history low-pass and its decimation, the 50 ms level, into the piece buffers.
    void followInput(const float* left, const float* right, int count) noexcept;
    /// The decisions of `count` samples from the levels of followInput, at one voicing.
    void decide(int from, int count, double* reductions) noexcept;
    /// decide for voiced sound once the voiced level is valid, on the powers alone.
    void decideVoiced(int from, int count, double u, double* reductions) noexcept;
    void updatePeriodicity() noexcept;

    // Constants
    const simd::LevelKernels* levels_ = &simd::levelKernels(simd::VectorPath::sse2);
    double sampleRateHz_ = 48000.0;
    int decimation_ = 6; // M = max(1, lround(fs/8000))
    double decimatedRateHz_ = 8000.0;
    int analysisInterval_ = 240;     // I = 5 ms
    int shortHold_ = 1680;           // 35 ms
    int longHold_ = 3840;            // 80 ms
    int candidateLimit_ = 48000;     // integer part of fs
    int candidateDelay_ = 3840;      // integer part of 0.08·fs
    int shortestLag_ = 12;           // b
    int firstLag_ = 12;              // τ0
    int longestLag_ = 123;           // τ1
    double powerFactor_ = 0.0;       // 3 ms level
    double lowPassFactor_ = 0.0;     // 1 − exp(−2π·3000/fs): the history's anti-alias low-pass
    double voicedDecayDb_ = 0.0;     // 3 dB per second, per sample
    double voicedDecayFactor_ = 1.0; // the same decay as a factor of power: 10^(−voicedDecayDb_/10)
    double noiseRiseFactor_ = 0.0;   // 1/(0.45·fs): the noise floor rises with 450 ms
    double noiseFallFactor_ = 0.0;   // 1/(0.08·fs): and falls with 80 ms
    double slowLevelFactor_ = 0.0;   // 50 ms level, for the transient test
    double attenuationFallFactor_ = 0.0;
    double attenuationRiseFactor_ = 0.0;

    // The periodicity's transform: both channels' histories, zero-padded, in one 512-point frame,
    // and the way back from their powers to the lag products.
    static constexpr int correlationSize = 512;
    Fft correlationFft_;
    LagProductTransform lagTransform_;
    std::vector<std::complex<double>> correlation_; // cells from historyLength on stay zero
    std::vector<std::complex<double>> spectrum_;

    // Per piece: the 3 ms power, its level in dB and the 50 ms power after each sample.
    std::array<double, pieceSamples> piecePower_{};
    std::array<double, pieceSamples> pieceLevelDb_{};
    std::array<double, pieceSamples> pieceSlowPower_{};
    // Per piece, from the decisions: the threshold in dB and the reduction's factor, 1 − u where
    // no hold runs and 0 where one does.
    std::array<double, pieceSamples> pieceThresholdDb_{};
    std::array<double, pieceSamples> pieceOpen_{};
    // Per piece of non-voiced sound: −1 where the transient test must take the slow level in dB.
    std::array<std::int64_t, pieceSamples> pieceMaybeTransient_{};
    // The low-pass pairs the history takes from a piece, and a piece's samples sanitised where they
    // cannot be read as they are.
    std::array<double, 2 * pieceSamples> pieceHistory_{};
    std::array<std::array<double, pieceSamples>, 2> pieceInput_{};

    // State
    // (left, right) per decimated sample, each stored twice, at i and i + historyLength: the
    // history in time order is the historyLength cells from historyIndex_ on.
    std::array<DoublePair, 2 * historyLength> history_{};
    int historyIndex_ = 0;
    int historyFill_ = 0;
    int decimationPhase_ = 0;
    std::array<double, 2> power_{};
    std::array<double, 2> lowPass_{};
    int analysisCounter_ = 0;
    int holdSamples_ = 0;
    int candidateSamples_ = 0;
    double slowLevel_ = 0.0;
    double voicedLevelDb_ = -100.0;
    // The voiced level as a power, while it is the one voicedLevelDb_ was taken from (a voiced run
    // follows the level as a power and hands it on to the next one, without a round trip).
    double voicedPower_ = 0.0;
    bool voicedPowerCurrent_ = false;
    double noiseFloorDb_ = -100.0;
    bool voicedValid_ = false;
    bool noiseValid_ = false;
    double periodicity_ = 0.0;
    double voicing_ = 0.0;
    double levelDb_ = simd::floorDb;
    double thresholdDb_ = -100.0;
};

} // namespace zel::dsp
