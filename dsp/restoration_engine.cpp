#include "dsp/restoration_engine.h"

#include "dsp/dsp_helpers.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zel::dsp {

namespace {

constexpr std::int32_t maxSubBlockSamples = 2048;
constexpr double inputLimit = 1e12;
constexpr double amountGlideSeconds = 0.005;
constexpr double lookAheadSeconds = 0.008;

// Fixed settings of the stages the knob does not drive.
constexpr PlosiveReducer::Settings plosiveSettings{0.5, -24.0, 120.0};
constexpr double floorLevelDb = -7.0;
constexpr double rumbleStrength = 0.5;
constexpr double deEsserDepth = 0.5;

constexpr double maxExpanderDb = 36.0;
constexpr double dbToNeper = 0.11512925464970229; // ln(10) / 20: 10^(−dB/20) = exp(−dB·ln10/20)

std::uint64_t packPair(float left, float right) noexcept
{
    return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(left)) |
           (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(right)) << 32);
}

float pairLeft(std::uint64_t cell) noexcept { return std::bit_cast<float>(static_cast<std::uint32_t>(cell)); }
float pairRight(std::uint64_t cell) noexcept { return std::bit_cast<float>(static_cast<std::uint32_t>(cell >> 32)); }

} // namespace

RestorationEngine::RestorationEngine() : plosiveReducer(std::make_unique<PlosiveReducer>()) {}

RestorationEngine::~RestorationEngine() = default;

bool RestorationEngine::prepare(double rate, std::int32_t blockSize)
{
    prepared = false;
    if (blockSize <= 0 || !supportsSampleRate(rate))
        return false;
    subBlockSize = std::min(blockSize, maxSubBlockSamples);
    sampleRate = rate;

    plosiveReducer->prepare(rate);
    rumbleFilter.prepare(rate, subBlockSize);
    strengthGovernor.prepare(rate);
    backgroundAttenuator.prepare(rate, 2);
    backgroundGate.prepare(rate);
    expanderDetector.prepare(rate);
    lookAhead = static_cast<std::int32_t>(std::lround(lookAheadSeconds * rate));
    deEsser.prepare(rate);

    plosiveDelay = plosiveReducer->delay();
    backgroundLatency = backgroundAttenuator.latency();
    if (plosiveDelay < 0 || backgroundLatency <= 0)
        return false;
    tail = plosiveDelay + backgroundLatency + static_cast<std::int32_t>(std::ceil(rate));

    const auto block = static_cast<std::size_t>(subBlockSize);
    for (std::vector<float>* buffer : {&inputLeft, &inputRight, &plosiveLeft, &plosiveRight, &rumbleLeft,
                                       &rumbleRight, &backgroundLeft, &backgroundRight})
        buffer->assign(block, 0.0f);
    alignedPairs.assign(block, AlignedPair{0.0f, 0.0f});
    backgroundWeights.assign(block, 0.0);
    lookAheadAttenuation.assign(block, 0.0);
    // Longer than L, so that reading L samples behind the counter never meets a cell that has
    // already been overwritten, and a power of two, so that a position maps to its cell by a mask.
    const std::size_t ringLength = std::bit_ceil(static_cast<std::size_t>(backgroundLatency) + 1);
    pairRing.assign(ringLength, 0);
    detectorRing.assign(ringLength, 0.0);
    ringMask = ringLength - 1;

    if (lookAhead >= backgroundLatency)
        return false;
    prepared = true;
    reset();
    return true;
}

void RestorationEngine::reset() noexcept
{
    if (!prepared)
        return;
    plosiveReducer->reset();
    rumbleFilter.reset();
    strengthGovernor.reset();
    backgroundAttenuator.reset();
    backgroundGate.reset();
    expanderDetector.reset();
    expanderDetector.expanderAttenuation = 0.0;
    deEsser.reset();
    std::fill(detectorRing.begin(), detectorRing.end(), 0.0);
    std::fill(pairRing.begin(), pairRing.end(), 0);
    sampleCounter = 0;
    plosiveWarmup = plosiveDelay;
    backgroundWarmup = backgroundLatency;
    amountNow = 0.5;
    amountTarget = 0.5;
    amountStep = 0.0;
    amountRampRemaining = 0;
    amountInitialised = false;
}

std::int32_t RestorationEngine::latencySamples() const noexcept
{
    return prepared ? plosiveDelay + backgroundLatency : 0;
}

std::int32_t RestorationEngine::tailSamples() const noexcept
{
    return prepared ? tail : 0;
}

void RestorationEngine::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                std::int32_t count, double engineAmount) noexcept
{
    if (count <= 0 || !prepared)
        return;
    count = std::min(count, subBlockSize);

    const double amount = std::isfinite(engineAmount) ? std::clamp(engineAmount, 0.5, 1.0) : 0.5;
    if (!amountInitialised) {
        amountInitialised = true;
        amountNow = amount;
        amountTarget = amount;
    } else if (amount != amountTarget) {
        amountTarget = amount;
        amountRampRemaining =
            std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(amountGlideSeconds * sampleRate)));
        amountStep = (amountTarget - amountNow) / static_cast<double>(amountRampRemaining);
    }

    // While the amount glides, every sample is its own slice with its own strength; the glide lasts
    // 5 ms after each change, so the per-sample cost is short-lived.
    for (std::int32_t p = 0; p < count;) {
        std::int32_t n = count - p;
        if (amountRampRemaining > 0) {
            n = 1;
            amountNow += amountStep;
            if (--amountRampRemaining == 0)
                amountNow = amountTarget;
        }
        processSlice(inLeft + p, inRight + p, outLeft + p, outRight + p, n);
        p += n;
    }
}

void RestorationEngine::processSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                     std::int32_t n) noexcept
{
    const double g = 2.0 * (amountNow - 0.5);
    const double gateDepth = 18.0 * g + 35.0 * g * g;

    const auto sanitise = [](float x) noexcept {
        return static_cast<float>(std::clamp(finiteOrZero(static_cast<double>(x)), -inputLimit, inputLimit));
    };
    for (std::int32_t i = 0; i < n; ++i) {
        inputLeft[static_cast<std::size_t>(i)] = sanitise(inLeft[i]);
        inputRight[static_cast<std::size_t>(i)] = sanitise(inRight[i]);
    }

    plosiveReducer->process(inputLeft.data(), inputRight.data(), plosiveLeft.data(), plosiveRight.data(), n,
                            plosiveSettings);

    // The reducer's first plosiveDelay outputs after a reset are its initial silence: not analysed,
    // so that the analysis sees the input from its first sample on.
    const std::int32_t s = std::min(n, plosiveWarmup);
    plosiveWarmup -= s;

    analyse(s, n, floorLevelDb, rumbleStrength);

    // The attenuator's first L outputs are silence too; together the two warm-ups keep the output
    // at 0 for exactly one latency and let the later stages see only samples that carry signal.
    const std::int32_t m = std::min(n - s, backgroundWarmup);
    backgroundWarmup -= m;
    const std::int32_t z = s + m;
    std::fill(outLeft, outLeft + z, 0.0f);
    std::fill(outRight, outRight + z, 0.0f);
    if (z >= n)
        return;

    const auto zk = static_cast<std::size_t>(z);
    deEsser.process(backgroundLeft.data() + zk, backgroundRight.data() + zk, outLeft + z, outRight + z, n - z,
                    deEsserDepth);

    for (std::int32_t i = z; i < n; ++i) {
        const AlignedPair aligned = alignedPairs[static_cast<std::size_t>(i)];
        if (gateDepth > 0.0 || backgroundGate.gateAttenuation > 0.0) {
            backgroundGate.apply(aligned.left, aligned.right, backgroundWeights[static_cast<std::size_t>(i)], gateDepth,
                                 outLeft[i], outRight[i], gateGain);
        } else {
            // Keep the gate's trackers current, and let it start from no weight when the knob rises.
            backgroundGate.permission(aligned.left, aligned.right);
            backgroundGate.gateWeight = 0.0;
        }
    }

    // Look-ahead expander gain: the detector's verdict, weighted 1/3 at the centre to 1 at the top,
    // rises with 45 ms (k slow) and falls with 0.5 ms (k fast), so that gain returns ahead of speech.
    const double weight = (1.0 + 2.0 * g) / 3.0;
    const double rising = expanderDetector.slowSmoothing();
    const double falling = expanderDetector.fastSmoothing();
    double attenuation = expanderDetector.expanderAttenuation;
    for (std::int32_t i = z; i < n; ++i) {
        const double e = finiteOrZero(lookAheadAttenuation[static_cast<std::size_t>(i)]);
        const double t = std::clamp(e, 0.0, maxExpanderDb) * weight;
        attenuation += (t - attenuation) * (attenuation <= t ? rising : falling);
        if (attenuation < 1e-9 && t == 0.0)
            attenuation = 0.0;
        if (attenuation != 0.0) {
            if (attenuation != expanderGain.attenuationDb) {
                expanderGain.attenuationDb = attenuation;
                expanderGain.gain = std::exp(-dbToNeper * attenuation);
            }
            const double gain = expanderGain.gain;
            outLeft[i] = static_cast<float>(static_cast<double>(outLeft[i]) * gain);
            outRight[i] = static_cast<float>(static_cast<double>(outRight[i]) * gain);
        }
    }
    expanderDetector.expanderAttenuation = attenuation;
}

void RestorationEngine::analyse(std::int32_t start, std::int32_t end, double floorDb, double strengthOfRumble) noexcept
{
    if (start >= end)
        return;
    const auto startK = static_cast<std::size_t>(start);
    rumbleFilter.process(plosiveLeft.data() + startK, plosiveRight.data() + startK, rumbleLeft.data() + startK,
                         rumbleRight.data() + startK, end - start, strengthOfRumble);

    // The background weight is only needed where the gate can act (knob above its centre, or its
    // attenuation still releasing); only then does the attenuator report it for every sample.
    const bool collectWeights = amountNow > 0.5 || backgroundGate.gateAttenuation > 0.0;
    const auto latency = static_cast<std::uint64_t>(backgroundLatency);
    const auto aheadOfLatency = static_cast<std::uint64_t>(backgroundLatency - lookAhead);

    std::int32_t runStart = start;
    double runStrength = 0.0;
    for (std::int32_t i = start; i < end; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const float left = rumbleLeft[k];
        const float right = rumbleRight[k];
        const std::size_t cell = static_cast<std::size_t>(sampleCounter & ringMask);
        pairRing[cell] = packPair(left, right);
        detectorRing[cell] = expanderDetector.process(left, right);
        // Unsigned wrap-around: during the first L samples after a reset these reads land on cells
        // not yet written (still zero), since the ring is longer than L.
        lookAheadAttenuation[k] = detectorRing[static_cast<std::size_t>((sampleCounter - aheadOfLatency) & ringMask)];
        const std::uint64_t delayed = pairRing[static_cast<std::size_t>((sampleCounter - latency) & ringMask)];
        alignedPairs[k] = AlignedPair{pairLeft(delayed), pairRight(delayed)};
        const double strength = strengthGovernor.process(left, right);
        ++sampleCounter;

        if (i > start && !(strength == runStrength)) {
            attenuateRun(runStart, i, floorDb, runStrength, collectWeights);
            runStart = i;
        }
        runStrength = strength;
    }
    attenuateRun(runStart, end, floorDb, runStrength, collectWeights);
}

void RestorationEngine::attenuateRun(std::int32_t start, std::int32_t end, double floorDb, double strength,
                                     bool collectWeights) noexcept
{
    const auto startK = static_cast<std::size_t>(start);
    const float* inputs[2] = {rumbleLeft.data() + startK, rumbleRight.data() + startK};
    float* outputs[2] = {backgroundLeft.data() + startK, backgroundRight.data() + startK};
    backgroundAttenuator.process(inputs, outputs, 2, end - start, floorDb, strength,
                                 collectWeights ? backgroundWeights.data() + startK : nullptr);
}

} // namespace zel::dsp
