#pragma once
// Attenuation strength governor: sets how readily the background attenuator calls frames
// background. Once per hop it analyses the newest frame and lowers the strength for steady
// material of little dynamic range whose frames score in the ambiguous middle of the foreground
// scale (where background treatment would make the level pump); elsewhere the strength stays 1.
// The output is n/200, n = 0..200, and changes only on samples that start an analysis step.
//
// Keeps the stage contract (dsp/stage_contract.h) over stageRates. Before the first prepare,
// process returns 1 and stores nothing.

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/fft.h"
#include "dsp/nonblocking.h"
#include "dsp/shared_frame_features.h"
#include "dsp/spectral_frame.h"

namespace zel::dsp {

class StrengthGovernor {
public:
    /// The governor limits every sample it stores to ±sampleLimit, tighter than the engine's
    /// ±inputLimit (its frame features do not depend on the level, so only absurd inputs meet it).
    static constexpr double sampleLimit = 1e6;

    /// Refuses a rate outside stageRates.
    void prepare(double sampleRateHz);
    /// Where to hand the attenuator's features of analysed frames on (null: nowhere).
    void shareFeatures(SharedFrameFeatures* shared) noexcept { shared_ = shared; }
    /// Rings, trackers, flux and timers cleared; strength back to 1 (n = 200).
    void reset() noexcept;

    /// One stereo sample in (non-finite reads as 0, the rest is limited to ±sampleLimit); returns
    /// the strength n/200 (0..1).
    double process(float left, float right) noexcept VEXLO_NONBLOCKING { return process(&left, &right, 1); }

    /// `count` stereo samples, at most samplesToNextAnalysis(): all of them get the same strength,
    /// which is returned. A frame is analysed as soon as its last sample is in (its strength
    /// applies from the next sample on), so its features are ready for the attenuator at once.
    double process(const float* left, const float* right, int count) noexcept VEXLO_NONBLOCKING;
    /// Samples that can be given to process() before the next analysis step (at least 1).
    int samplesToNextAnalysis() const noexcept;

    /// Lowest strength allowed for frames of foreground score `score` in fully steady, low-range
    /// material: the l at which the attenuator's cost factor 0.6·10^(0.5 − l) equals 1.13/a − 1,
    /// clamped to 0.2..1 (0.255 at a = 0.55, 0.523 at 0.72, 0.825 at 0.88, 1 from 0.98 on).
    static double strengthLimit(double score) noexcept;

    /// Current output in steps of 1/200 (0..200).
    int strengthSteps() const noexcept { return steps_; }
    int frameSize() const noexcept { return frameSize_; }
    int hopSamples() const noexcept { return hopSamples_; }

private:
    /// Reduction f and limit l a step asks for.
    struct Verdict {
        double reduction = 0.0;
        double limit = 1.0;
    };

    void analyse() noexcept;
    GovernorFeatures newestFrameFeatures() noexcept;
    void store(const float* left, const float* right, int count) noexcept;
    Verdict followSignalFrame(const GovernorFeatures& features) noexcept;
    void followSilentFrame() noexcept;
    void moveStrength(Verdict verdict) noexcept;

    // Constants
    int frameSize_ = 0;
    int hopSamples_ = 0;
    // All trackers run once per hop: y = x + (y − x)·c with a coefficient c = exp(−T/τ) of the hop
    // period T.
    double framePeriodSeconds_ = 0.0;      // T = H/fs
    double floorFallCoefficient_ = 0.0;    // exp(−T/0.1)
    double floorRiseGrowth_ = 0.0;         // exp(T/6), a growth factor above 1
    double peakDecayCoefficient_ = 0.0;    // exp(−T/1.5)
    double fluxCoefficient_ = 0.0;         // exp(−T/0.2)
    double floorLiftCoefficient_ = 0.0;    // exp(−T)
    double strengthFallCoefficient_ = 0.0; // exp(−T/0.18)
    double strengthRiseCoefficient_ = 0.0; // exp(−4·T)
    std::vector<double> analysis_;
    Fft fft_;
    SpectralFrame layout_;

    // State
    // Per channel the last N samples (non-finite as 0, limited to ±sampleLimit), twice: cell i and i + N hold
    // the same sample, so the newest frame is one contiguous run from the write index on.
    std::array<std::vector<float>, 2> ring_;
    int writeIndex_ = 0;
    std::uint64_t sampleCount_ = 0;
    std::int64_t lastLimitedAt_ = -1; // sample count of the newest sample the ±1e6 limit changed
    SharedFrameFeatures* shared_ = nullptr;
    std::array<double, spectralBandCount> previousBands_{};
    double floor_ = 0.0;
    double peak_ = 0.0;
    double smoothedFlux_ = 0.0;
    double elapsedSeconds_ = 0.0;
    double silenceSeconds_ = 0.0;
    double steadySeconds_ = 0.0;
    double strength_ = 1.0; // m
    int steps_ = 200;       // n
    bool trackersValid_ = false;
    bool previousBandsValid_ = false;
};

} // namespace zel::dsp
