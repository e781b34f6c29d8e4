#include "dsp/background_gate.h"
#include "dsp/fast_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/stage_contract.h"

namespace zel::dsp {

namespace {

// Below this the power trackers hold no signal worth a ratio.
constexpr double powerFloor = 1e-24;

struct ChannelVerdict {
    bool present = false;
    double lowShare = 0.0; // share of the 10 ms power below 350 Hz
    double thump = 0.0;    // low share together with a sudden rise of the level
};

ChannelVerdict track(BackgroundGate::Trackers& t, const BackgroundGate& g, float sample) noexcept
{
    const double x = finiteOrZero(static_cast<double>(sample));
    // Two cascaded one-pole low-passes at 350 Hz isolate the bass.
    t.lowPass1 += g.lowPassFactor * (x - t.lowPass1);
    t.lowPass2 += g.lowPassFactor * (t.lowPass1 - t.lowPass2);
    const double x2 = x * x;
    t.lowPower += g.factor10ms * (t.lowPass2 * t.lowPass2 - t.lowPower);
    t.power10ms += g.factor10ms * (x2 - t.power10ms);
    t.power2ms += g.factor2ms * (x2 - t.power2ms);
    t.power50ms += g.factor50ms * (x2 - t.power50ms);

    ChannelVerdict v;
    if (t.power10ms > powerFloor) {
        v.present = true;
        v.lowShare = t.lowPower / t.power10ms;
        // Crest of the short level over the long one, in amplitude: a thump is a level jump. Below
        // a 3 % low share the first factor is exactly 0 and so is the product.
        const double lowFactor = smoothstep((v.lowShare - 0.03) / 0.09);
        if (lowFactor > 0.0) {
            const double crest = std::sqrt(t.power2ms / std::max(powerFloor, t.power50ms));
            v.thump = lowFactor * smoothstep((crest - 1.8) / 1.2);
        }
    }
    return v;
}

} // namespace

void BackgroundGate::prepare(double sampleRateHz)
{
    requireSampleRate(sampleRateHz, stageRates, "background gate: sample rate outside 8..192 kHz");
    lowPassFactor = 1.0 - std::exp(-2.0 * std::numbers::pi * 350.0 / sampleRateHz);
    factor10ms = onePoleFactor(0.010, sampleRateHz);
    factor2ms = onePoleFactor(0.002, sampleRateHz);
    factor50ms = onePoleFactor(0.050, sampleRateHz);
    risingFactor = onePoleFactor(0.004, sampleRateHz);
    fallingFactor = onePoleFactor(0.020, sampleRateHz);
    runKernel = simd::gateStep(simd::bestVectorPath());
    reset();
}

void BackgroundGate::reset() noexcept
{
    left = Trackers{};
    right = Trackers{};
    gateWeight = 0.0;
    gateAttenuation = 0.0;
}

double BackgroundGate::permission(float alignedLeft, float alignedRight) noexcept
{
    const ChannelVerdict l = track(left, *this, alignedLeft);
    const ChannelVerdict r = track(right, *this, alignedRight);
    const double thump = std::max(l.present ? l.thump : 0.0, r.present ? r.thump : 0.0);
    const double lowShare = std::max(l.present ? l.lowShare : 0.0, r.present ? r.lowShare : 0.0);
    // The hold-off for bass begins at an 8 % low share and is complete at 25 %.
    const double bass = smoothstep((lowShare - 0.08) / 0.17);
    return (1.0 - thump) * (1.0 - bass);
}

void BackgroundGate::apply(float alignedLeft, float alignedRight, double backgroundWeight, double gateDepth,
                           float& outputLeft, float& outputRight) noexcept
{
    GainMemo memo;
    apply(alignedLeft, alignedRight, backgroundWeight, gateDepth, outputLeft, outputRight, memo);
}

void BackgroundGate::apply(float alignedLeft, float alignedRight, double backgroundWeight, double gateDepth,
                           float& outputLeft, float& outputRight, GainMemo& memo) noexcept
{
    const double allowed = permission(alignedLeft, alignedRight);

    // Background weights from 0.05 to 0.85 map onto the full range of the gate.
    const double u = smoothstep((finiteOrZero(backgroundWeight) - 0.05) / 0.8);
    gateWeight += (u - gateWeight) * (u > gateWeight ? risingFactor : fallingFactor);

    const double depthDb = std::isfinite(gateDepth) ? std::clamp(gateDepth, 0.0, maxDepthDb) : 0.0;
    const double target = allowed * depthDb * gateWeight;
    gateAttenuation += (target - gateAttenuation) * (target > gateAttenuation ? risingFactor : fallingFactor);
    // The falling one-pole only approaches 0; snap it once it is inaudible so the gain becomes exactly 1.
    if (gateAttenuation < 1e-8 && target == 0.0)
        gateAttenuation = 0.0;

    if (gateAttenuation != 0.0) {
        if (gateAttenuation != memo.attenuationDb) {
            memo.attenuationDb = gateAttenuation;
            memo.gain = fastmath::exp(-decibelsToNepers * gateAttenuation); // 10^(−dB/20)
        }
        const double gain = memo.gain;
        outputLeft = static_cast<float>(static_cast<double>(outputLeft) * gain);
        outputRight = static_cast<float>(static_cast<double>(outputRight) * gain);
    }
}

} // namespace zel::dsp
