#pragma once
// The knob-driven background gate: attenuates the engine output by up to `gateDepth` dB wherever the
// background attenuator has classified the signal as background, unless a detector on the aligned,
// rumble-filtered input sees bass-heavy material or a low-frequency thump.
//
// Keeps the stage contract (dsp/stage_contract.h) over stageRates; permission and apply are its
// process, run the engine's step over a block. The object is a plain record of twenty doubles and
// the block step's kernel; before the first prepare its coefficients are 0 and apply leaves the
// output untouched.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dsp/dsp_helpers.h"
#include "dsp/nonblocking.h"
#include "dsp/simd/gate_kernels.h"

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

    // The block step's instruction set, chosen by prepare.
    simd::GateStep runKernel = simd::gateStepSse2;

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

    /// The engine's gate step over `count` samples (`aligned[i].left`, `.right` the aligned pair of
    /// sample i): for each sample, apply while `gateDepth` > 0 or the attenuation is still
    /// releasing, otherwise permission alone with `gateWeight` set to 0 after it. Gives exactly
    /// what those per-sample calls give; the decisions and gains run over the block in vectors.
    template <class AlignedPair>
    void run(const AlignedPair* aligned, const double* backgroundWeights, std::int32_t count, double gateDepth,
             float* outputLeft, float* outputRight, GainMemo& memo) noexcept VEXLO_NONBLOCKING
    {
        // The pairs are read as their bytes: two floats, left then right.
        static_assert(std::is_trivially_copyable_v<AlignedPair> && std::is_standard_layout_v<AlignedPair> &&
                      sizeof(AlignedPair) == 2 * sizeof(float) && offsetof(AlignedPair, right) == sizeof(float));
        const auto* bytes = reinterpret_cast<const unsigned char*>(aligned);
        for (std::int32_t start = 0; start < count; start += simd::gateRunSamples) {
            const std::int32_t n = std::min(simd::gateRunSamples, count - start);
            runKernel(*this,
                      simd::GateRun{bytes + sizeof(AlignedPair) * static_cast<std::size_t>(start),
                                    backgroundWeights + start, n, gateDepth, outputLeft + start, outputRight + start},
                      memo.attenuationDb, memo.gain);
        }
    }
};

static_assert(offsetof(BackgroundGate, gateAttenuation) == 19 * sizeof(double),
              "the gate is a record of twenty doubles (then its kernel)");

} // namespace zel::dsp
