#pragma once
// Expander detector: decides per sample how many dB of downward expansion the engine's final gain
// stage applies. It follows the 3 ms level of the stereo signal, measures every 5 ms how periodic
// (voiced) the last 40 ms are, tracks the level of voiced passages and the noise floor between
// them and derives a threshold from both. Sound neither voiced nor above the threshold is pushed
// down 3 dB per dB below it (soft knee, at most 36 dB), scaled down by the voicing, and never while
// a hold after voiced or loud sound or after a transient runs.
//
// prepare() computes the constants; reset() clears state in place; process() never allocates,
// locks or throws. Audio thread only.

#include <array>
#include <cstdint>

namespace zel::dsp {

class ExpanderDetector {
public:
    static constexpr int kHistoryLength = 320; // decimated samples per channel (40 ms at 8 kHz)

    /// Computes the constants from fs (not clamped; must be positive and finite, else
    /// std::invalid_argument) and resets.
    void prepare(double sampleRateHz);
    /// Rings, counters, levels, periodicity and expanderAttenuation cleared; V = F = −100 dB, invalid.
    void reset() noexcept;

    /// One stereo sample in; returns the reduction in dB, 0..36.
    double process(float left, float right) noexcept;

    /// Smoothing factor for the pipeline while its attenuation falls: 1 − exp(−1/(0.0005·fs)).
    double fastSmoothing() const noexcept { return fastSmoothing_; }
    /// Smoothing factor for the pipeline while its attenuation rises: 1 − exp(−1/(0.045·fs)).
    double slowSmoothing() const noexcept { return slowSmoothing_; }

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

    /// Smoothed expander attenuation in dB: owned here, read and written by the pipeline's
    /// expander gain (audio thread); 0 after prepare and reset.
    double expanderAttenuation = 0.0;

private:
    void updatePeriodicity() noexcept;

    // Constants
    double sampleRateHz_ = 48000.0;
    int decimation_ = 6;           // M = max(1, lround(fs/8000))
    double decimatedRateHz_ = 8000.0;
    int analysisInterval_ = 240;   // I = 5 ms
    int shortHold_ = 1680;         // 35 ms
    int longHold_ = 3840;          // 80 ms
    int candidateLimit_ = 48000;   // integer part of fs
    int candidateDelay_ = 3840;    // integer part of 0.08·fs
    int shortestLag_ = 12;         // b
    int firstLag_ = 12;            // τ0
    int longestLag_ = 123;         // τ1
    double powerFactor_ = 0.0;
    double lowPassFactor_ = 0.0;
    double voicedDecayDb_ = 0.0;
    double noiseRiseRate_ = 0.0;
    double noiseFallRate_ = 0.0;
    double slowLevelFactor_ = 0.0;
    double fastSmoothing_ = 0.0;
    double slowSmoothing_ = 0.0;

    // State
    std::array<std::array<double, kHistoryLength>, 2> history_{};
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
    double noiseFloorDb_ = -100.0;
    bool voicedValid_ = false;
    bool noiseValid_ = false;
    double periodicity_ = 0.0;
    double voicing_ = 0.0;
    double levelDb_ = -300.0;
    double thresholdDb_ = -100.0;
};

} // namespace zel::dsp
