#pragma once
// The knob-driven background gate: attenuates the engine output by up to `gateDepth` dB wherever the
// background attenuator has classified the signal as background, unless a detector on the aligned,
// rumble-filtered input sees bass-heavy material or a low-frequency thump.
//
// Keeps the stage contract (dsp/stage_contract.h) over stageRates; permission and apply are its
// process. The object is a plain record of twenty doubles; before the first prepare its
// coefficients are 0 and apply leaves the output untouched.

#include "dsp/dsp_helpers.h"
#include "dsp/nonblocking.h"

namespace zel::dsp {

struct BackgroundGate {
    /// The deepest attenuation the gate applies, in dB (gain ≈ 0.0022).
    static constexpr double maxDepthDb = 53.0;

    // Per-channel trackers (left 0..5, right 6..11).
    struct Trackers {
        double lowPass1 = 0.0; // first one-pole low-pass at 350 Hz
        double lowPass2 = 0.0; // second one-pole low-pass at 350 Hz
        double lowPower = 0.0; // low-passed signal squared, 10 ms
        double power10ms = 0.0;
        double power2ms = 0.0;
        double power50ms = 0.0;
    };
    Trackers left;
    Trackers right;

    // Coefficients (set by prepare), each k = 1 − exp(−1/(τ·fs)) for y += (x − y)·k.
    double lowPassFactor = 0.0; // 1 − exp(−2π·350/fs)
    double factor10ms = 0.0;
    double factor2ms = 0.0;
    double factor50ms = 0.0;
    double risingFactor = 0.0;  // 4 ms: attenuation and weight grow
    double fallingFactor = 0.0; // 20 ms: attenuation and weight recede

    double gateWeight = 0.0;      // smoothed background weight, 0..1
    double gateAttenuation = 0.0; // current attenuation in dB, 0..53

    /// Computes the six coefficients for `sampleRateHz` and clears the trackers, weight and
    /// attenuation. Refuses a rate outside stageRates.
    void prepare(double sampleRateHz);

    /// Clears the trackers, `gateWeight` and `gateAttenuation`; the coefficients stay.
    void reset() noexcept;

    /// Detector: updates the trackers with one aligned stereo sample and returns how far the gate may
    /// close, 1 for broadband material, falling to 0 where at least a quarter of the power lies below
    /// 350 Hz or where a low-frequency thump stands out.
    double permission(float alignedLeft, float alignedRight) noexcept VEXLO_NONBLOCKING;

    /// The gain of the last attenuation that needed one, kept by the caller beside the gate: once
    /// the attenuation has settled it stays the same from sample to sample, and the gain with it.
    struct GainMemo {
        double attenuationDb = 0.0;
        double gain = 1.0; // always exp(−attenuationDb·ln10/20)
    };

    /// One sample of the gate: runs the detector, smooths the background weight and the attenuation
    /// (4 ms rising, 20 ms falling) and multiplies both output samples by the resulting gain.
    void apply(float alignedLeft, float alignedRight, double backgroundWeight, double gateDepth, float& outputLeft,
               float& outputRight) noexcept VEXLO_NONBLOCKING;
    /// The same, reusing the gain in `memo` while the attenuation is unchanged.
    void apply(float alignedLeft, float alignedRight, double backgroundWeight, double gateDepth, float& outputLeft,
               float& outputRight, GainMemo& memo) noexcept VEXLO_NONBLOCKING;
};

static_assert(sizeof(BackgroundGate) == 20 * sizeof(double), "the gate is a record of twenty doubles");

} // namespace zel::dsp
