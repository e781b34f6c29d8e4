#pragma once
// Rumble filter: watches the low end of a stereo signal for rumble (sub-audio energy between about
// 5 and 42 Hz that is not the fundamental of a musical note) and, while rumble is present, engages a
// sixth-order Butterworth high-pass whose cutoff glides towards a ceiling of about 41 Hz, kept below
// 0.72 times the lowest pitch found between 53 and 180 Hz. When the rumble is gone the cutoff glides
// back down and the filter fades out along a raised cosine before it disengages; disengaged, the
// input passes through bit for bit.
//
// Keeps the stage contract (dsp/stage_contract.h) over stageRates; all storage is inline.
// Constructed prepared for 48 kHz.

#include <array>
#include <cstdint>
#include <limits>

#include "dsp/nonblocking.h"
#include "dsp/simd/lag_products.h"
#include "dsp/simd/svf_bank.h"
#include "dsp/svf_section.h"

namespace zel::dsp {

class RumbleFilter {
public:
    static constexpr int ringLength = 512;

    /// Constructed in the prepared state for 48 kHz.
    RumbleFilter() noexcept;

    /// Computes the constants for `sampleRateHz` and clears all state. Refuses a rate outside
    /// stageRates.
    void prepare(double sampleRateHz);

    /// Clears all state, rings, counters and flags, keeping the constants.
    void reset() noexcept;

    /// Processes `count` samples. `strength` (0..1) sets the cutoff ceiling 44·(1 − (1 − s)^4) Hz;
    /// the engine passes 0.5.
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int count,
                 double strength) noexcept VEXLO_NONBLOCKING;

    // Observers of the detector and the filter state.
    bool isActive() const noexcept { return active_; }
    bool isEngaged() const noexcept { return engaged_; }
    bool isFading() const noexcept { return fading_; }
    double cutoffHz() const noexcept { return cutoffHz_; }
    double lowPitchHz() const noexcept { return lowPitchHz_; }
    double rumbleScoreSeconds() const noexcept { return rumbleScore_; }
    double onsetHoldSeconds() const noexcept { return onsetHold_; }
    int decimationFactor() const noexcept { return decimation_; }

    /// One pitch estimate of the detector: frequency and normalised correlation (0..1), or (0, 0).
    struct Pitch {
        double frequencyHz = 0.0;
        double strength = 0.0;
    };
    struct PitchEstimates {
        Pitch lowBand;    ///< low-pass-220 rings, lowest frequency 20 Hz
        Pitch humBand;    ///< hum-band rings, 40 Hz
        Pitch rumbleBand; ///< rumble-band rings, 20 Hz
    };
    /// The three estimates of the last detector verdict (all (0, 0) before the first one). The
    /// rumble band's is only made where it decides something, a low band pitch from 20 to 53 Hz,
    /// and is (0, 0) elsewhere.
    PitchEstimates lastPitchEstimates() const noexcept { return lastEstimates_; }

private:
    using Ring = std::array<double, 2 * ringLength>; // each sample at its slot and a ring's length on

    void designFor(double sampleRateHz) noexcept;
    /// Onsets and the onset hold over chunk samples [from, to); `onset` walks the chunk's onsets.
    void followOnsets(int from, int to, const std::int16_t*& onset, const std::int16_t* onsetsEnd) noexcept;
    /// Keeps one decimated sample in the history; runs the detector every 50th. Returns whether it ran.
    bool keep(const simd::RumbleCapture& capture) noexcept;
    void runDetector(const simd::RumbleCapture& powers) noexcept;
    Pitch estimatePitch(const Ring& left, const Ring& right, double lowestHz) const noexcept;
    /// The output of chunk samples [from, to) under the detector's current verdict.
    void emit(int from, int to, int chunkStart, float* outLeft, float* outRight, double activeCeilingHz) noexcept;
    /// The engaged filter from chunk sample `from` on, to `to` or to the sample where a fade ends
    /// (the filter is then disengaged); returns where it stopped.
    int emitEngaged(int from, int to, int chunkStart, float* outLeft, float* outRight, double targetHz) noexcept;

    // Analysis filters (fourth-order low-pass 42, 5, 220 Hz and high-pass 45 Hz, per channel), the
    // smoothed powers and the onset test, run ahead over chunks of the input as one four-lane bank
    // (lanes: see designFor).
    static constexpr int chunkSamples = 256;
    // At the lowest rate served, 8 kHz, every eighth sample is kept.
    static constexpr int mostCaptures = chunkSamples / 8;
    simd::RumbleBank bank_{};
    simd::RumbleAnalysis analyse_ = simd::analyseRumbleSse2;
    std::array<std::int16_t, chunkSamples> onsets_{};
    std::array<simd::RumbleCapture, mostCaptures> captures_{};
    std::array<std::array<float, chunkSamples>, 2> samples_{}; // where a null output's finite floats go
    std::array<double, 2 * chunkSamples> widened_{};           // the same as doubles
    // The engaged sixth-order high-pass (see simd::RumbleHighPass) and the engaged stretch's
    // cutoff and crossfade weight, sample by sample.
    simd::RumbleHighPass highPass_{};
    simd::RumbleHighPassFilter highPassFilter_ = simd::highPassRumbleSse2;
    std::array<double, chunkSamples> stretchCutoffsHz_{};
    std::array<double, chunkSamples> stretchWeight_{};

    // Decimated history, about 1 kHz: low-pass-220, hum band, rumble band (left, right each).
    Ring ringLowPassL_{}, ringLowPassR_{}, ringHumL_{}, ringHumR_{}, ringRumbleL_{}, ringRumbleR_{};

    // Constants.
    const simd::LagKernels* lags_ = &simd::lagKernels(simd::VectorPath::sse2); // the lag sums' path
    double sampleRateHz_ = 48000.0;
    double samplePeriodSeconds_ = 1.0 / 48000.0;
    int decimation_ = 48;
    double decimatedRateHz_ = 1000.0;
    std::array<SvfCoefficients, 2> coeffLowPass42_{}, coeffLowPass5_{}, coeffLowPass220_{}, coeffHighPass45_{};
    // One-pole coefficient exp(−1/(τ·fs)) of the cutoff's 450 ms glide, y = x·(1 − c) + y·c (the
    // bank holds those of the powers).
    double cutoffGlideCoefficient_ = 0.0;

    double rumbleScore_ = 0.0;  // seconds, 0..1.5
    double onsetHold_ = 0.0;    // seconds
    double releaseTimer_ = 0.0; // seconds
    double lowPitchHz_ = 0.0;   // 0 = none
    double cutoffHz_ = 0.0;     // glided cutoff of the high-pass

    std::int32_t decimationPhase_ = 0;
    std::int32_t ringIndex_ = 0;
    std::int32_t fillCount_ = 0;
    std::int32_t detectorCounter_ = 0;
    std::int32_t fadeCounter_ = 0;
    std::int32_t fadeLength_ = 12000;

    PitchEstimates lastEstimates_{};

    bool active_ = false;
    bool engaged_ = false;
    bool fading_ = false;
};

} // namespace zel::dsp
