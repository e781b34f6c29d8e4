#include "dsp/restoration_engine.h"
#include "dsp/fast_math.h"
#include "dsp/sample_runs.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

#include <emmintrin.h>

namespace zel::dsp {

namespace {

constexpr double lookAheadSeconds = 0.008;

// Fixed settings of the stages the knob does not drive.
constexpr PlosiveReducer::Settings plosiveSettings{0.5, -24.0, 120.0};
constexpr double floorLevelDb = -7.0;
constexpr double rumbleStrength = 0.5;
constexpr double deEsserDepth = 0.5;

constexpr double maxExpanderDb = 36.0;
static_assert(maxExpanderDb < simd::expanderGainDbLimit / 100.0,
              "the expander gains take attenuations far inside their limit");
// The falling expander attenuation only approaches 0; below this (and with a target of 0) it is 0,
// so that the gain becomes exactly 1.
constexpr double expanderSnapDb = 1e-9;

// Every stage serves every engine rate, so prepare never meets a stage's refusal.
constexpr bool stagesServe(SampleRateRange range) noexcept
{
    for (const EngineRate& rate : engineRates)
        if (!range.contains(rate.sampleRateHz))
            return false;
    return true;
}
static_assert(stagesServe(stageRates) && stagesServe(plosiveRates) && stagesServe(DeEsser::deEsserRates));

/// The first index in [from, end) whose value is above 0, or end.
std::int32_t firstAboveZero(const double* x, std::int32_t from, std::int32_t end) noexcept
{
    std::int32_t i = from;
    const __m128d zero = _mm_setzero_pd();
    for (; i + 4 <= end; i += 4) {
        const __m128d above =
            _mm_or_pd(_mm_cmpgt_pd(_mm_loadu_pd(x + i), zero), _mm_cmpgt_pd(_mm_loadu_pd(x + i + 2), zero));
        if (_mm_movemask_pd(above) != 0)
            break;
    }
    for (; i + 2 <= end; i += 2)
        if (_mm_movemask_pd(_mm_cmpgt_pd(_mm_loadu_pd(x + i), zero)) != 0)
            break;
    while (i < end && !(x[i] > 0.0))
        ++i;
    return i;
}

} // namespace

RestorationEngine::RestorationEngine() : plosiveReducer_(std::make_unique<PlosiveReducer>()) { amount_.reset(0.5); }

RestorationEngine::~RestorationEngine() = default;

bool RestorationEngine::prepare(double sampleRateHz, std::int32_t blockSize)
{
    prepared_ = false;
    if (blockSize <= 0 || !supportsSampleRate(sampleRateHz))
        return false;
    subBlockSize_ = std::min(blockSize, maxSubBlockSamples);
    const double rate = sampleRateHz;
    kernels_ = &simd::engineKernels(simd::bestVectorPath());

    plosiveReducer_->prepare(rate);
    rumbleFilter_.prepare(rate);
    strengthGovernor_.prepare(rate);
    backgroundAttenuator_.prepare(rate, 2);
    // The governor analyses each frame as soon as its last sample is in, before the attenuator
    // classifies the same frame, at most a sub-block ahead of it: it hands its analyses on.
    sharedFeatures_.prepare(backgroundAttenuator_.hopSamples(), subBlockSize_);
    sharedFeatures_.prepareLowBins(backgroundAttenuator_.frameSize(), backgroundAttenuator_.removalRampBins(),
                                   BackgroundAttenuator::lookAheadFrames);
    strengthGovernor_.shareFeatures(&sharedFeatures_);
    backgroundAttenuator_.shareFeatures(&sharedFeatures_);
    backgroundGate_.prepare(rate);
    expanderDetector_.prepare(rate);
    lookAheadSamples_ = static_cast<std::int32_t>(std::lround(lookAheadSeconds * rate));
    deEsser_.prepare(rate);
    amount_.prepare(rate);

    plosiveLatency_ = plosiveReducer_->latencySamples();
    backgroundLatency_ = backgroundAttenuator_.latencySamples();
    if (plosiveLatency_ < 0 || backgroundLatency_ <= 0)
        return false;
    tailSamples_ = plosiveLatency_ + backgroundLatency_ + static_cast<std::int32_t>(std::ceil(rate));

    const auto block = static_cast<std::size_t>(subBlockSize_);
    for (std::vector<float>* buffer : {&inputLeft_, &inputRight_, &plosiveLeft_, &plosiveRight_, &rumbleLeft_,
                                       &rumbleRight_, &backgroundLeft_, &backgroundRight_})
        buffer->assign(block, 0.0f);
    alignedPairs_.assign(block, AlignedPair{0.0f, 0.0f});
    backgroundWeights_.assign(block, 0.0);
    lookAheadAttenuation_.assign(block, 0.0);
    // Longer than L, so that reading L samples behind the counter never meets a cell that has
    // already been overwritten, and a power of two, so that a position maps to its cell by a mask.
    const std::size_t ringLength = std::bit_ceil(static_cast<std::size_t>(backgroundLatency_) + 1);
    detectorRing_.assign(ringLength, 0.0);
    ringMask_ = ringLength - 1;

    if (lookAheadSamples_ >= backgroundLatency_)
        return false;
    prepared_ = true;
    reset();
    return true;
}

void RestorationEngine::reset() noexcept
{
    if (!prepared_)
        return;
    plosiveReducer_->reset();
    rumbleFilter_.reset();
    strengthGovernor_.reset();
    sharedFeatures_.reset();
    backgroundAttenuator_.reset();
    backgroundGate_.reset();
    expanderDetector_.reset();
    expanderDetector_.expanderAttenuation = 0.0;
    deEsser_.reset();
    std::fill(detectorRing_.begin(), detectorRing_.end(), 0.0);
    sampleCount_ = 0;
    plosiveWarmup_ = plosiveLatency_;
    backgroundWarmup_ = backgroundLatency_;
    amount_.reset(0.5);
}

std::int32_t RestorationEngine::latencySamples() const noexcept
{
    return prepared_ ? plosiveLatency_ + backgroundLatency_ : 0;
}

std::int32_t RestorationEngine::tailSamples() const noexcept { return prepared_ ? tailSamples_ : 0; }

void RestorationEngine::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                std::int32_t count, double engineAmount, bool inputSanitised) noexcept
{
    if (count <= 0 || !prepared_)
        return;
    count = std::min(count, subBlockSize_);
    amount_.setTarget(std::isfinite(engineAmount) ? std::clamp(engineAmount, 0.5, 1.0) : 0.5);

    // While the amount glides, every sample is its own slice with its own strength; the glide lasts
    // 5 ms after each change, so the per-sample cost is short-lived.
    for (std::int32_t p = 0; p < count;) {
        std::int32_t n = count - p;
        if (amount_.gliding()) {
            n = 1;
            amount_.advance();
        }
        processSlice(inputSanitised, inLeft + p, inRight + p, outLeft + p, outRight + p, n);
        p += n;
    }
}

void RestorationEngine::processSlice(bool inputSanitised, const float* inLeft, const float* inRight, float* outLeft,
                                     float* outRight, std::int32_t n) noexcept
{
    const double g = 2.0 * (amount_.value() - 0.5);
    const double gateDepth = 18.0 * g + 35.0 * g * g;

    // The frame hands over samples that are already sanitised: they are read in place, and copied
    // sanitised only where one is not.
    const float* readLeft = inLeft;
    const float* readRight = inRight;
    if (!inputSanitised && (!runs::allSanitised(inLeft, n) || !runs::allSanitised(inRight, n))) {
        runs::copySanitised(inLeft, inputLeft_.data(), n);
        runs::copySanitised(inRight, inputRight_.data(), n);
        readLeft = inputLeft_.data();
        readRight = inputRight_.data();
    }

    plosiveReducer_->process(readLeft, readRight, plosiveLeft_.data(), plosiveRight_.data(), n, plosiveSettings);

    // The reducer's first outputs after a reset (one latency) are its initial silence: not
    // analysed, so that the analysis sees the input from its first sample on.
    const std::int32_t s = std::min(n, plosiveWarmup_);
    plosiveWarmup_ -= s;

    // The detector's verdict weighs 1/3 at the centre of the knob, 1 at the top.
    const double expanderWeight = (1.0 + 2.0 * g) / 3.0;
    analyse(s, n, floorLevelDb, rumbleStrength, expanderWeight);

    // The attenuator's first L outputs are silence too; together the two warm-ups keep the output
    // at 0 for exactly one latency and let the later stages see only samples that carry signal.
    const std::int32_t m = std::min(n - s, backgroundWarmup_);
    backgroundWarmup_ -= m;
    const std::int32_t z = s + m;
    std::fill(outLeft, outLeft + z, 0.0f);
    std::fill(outRight, outRight + z, 0.0f);
    if (z >= n)
        return;

    const auto zk = static_cast<std::size_t>(z);
    deEsser_.process(backgroundLeft_.data() + zk, backgroundRight_.data() + zk, outLeft + z, outRight + z, n - z,
                     deEsserDepth);
    gate(z, n, gateDepth, outLeft, outRight);
    expand(z, n, outLeft, outRight);
}

void RestorationEngine::gate(std::int32_t start, std::int32_t end, double gateDepthDb, float* outLeft,
                             float* outRight) noexcept
{
    // The whole gate while it has depth or is still releasing, else only its trackers (so they stay
    // current, and it starts from no weight when the knob rises).
    const auto at = static_cast<std::size_t>(start);
    backgroundGate_.run(alignedPairs_.data() + at, backgroundWeights_.data() + at, end - start, gateDepthDb,
                        outLeft + start, outRight + start, gateGain_);
}

void RestorationEngine::expand(std::int32_t start, std::int32_t end, float* outLeft, float* outRight) noexcept
{
    // The attenuation follows the targets (the weighted verdicts, which analyse left here),
    // rising with 45 ms and falling with 0.5 ms, so that gain returns ahead of speech. The
    // recursion runs first, leaving each sample's attenuation where its target was; the gains,
    // which do not feed back, follow in vectors.
    const double rising = expanderDetector_.attenuationRiseFactor();
    const double falling = expanderDetector_.attenuationFallFactor();
    double* levels = lookAheadAttenuation_.data(); // targets in, attenuations out
    double attenuation = expanderDetector_.expanderAttenuation;
    for (std::int32_t i = start; i < end;) {
        if (attenuation == 0.0) {
            // At rest, a target of 0 leaves the attenuation at 0 and the output as it is: skip to
            // the next target above 0. The targets skipped are zeros (of either sign: none is
            // negative or NaN), so they stand for their own attenuations.
            const std::int32_t next = firstAboveZero(levels, i, end);
            if (next != i)
                attenuation = 0.0;
            i = next;
        }
        // Moving, until it snaps back to rest: below expanderSnapDb with a target of 0. Rising,
        // the attenuation can only be that low with a target of 0, which is tested first.
        double* at = levels + i;
        double* const last = levels + end;
        bool snapped = false;
        for (; at < last; ++at) {
            const double t = *at;
            if (attenuation <= t) {
                attenuation += (t - attenuation) * rising;
                if (t == 0.0 && attenuation < expanderSnapDb) [[unlikely]] {
                    snapped = true;
                    break;
                }
            } else {
                attenuation += (t - attenuation) * falling;
                if (attenuation < expanderSnapDb && t == 0.0) [[unlikely]] {
                    snapped = true;
                    break;
                }
            }
            *at = attenuation;
        }
        if (snapped) {
            attenuation = 0.0;
            *at++ = 0.0;
        }
        i = static_cast<std::int32_t>(at - levels);
    }
    expanderDetector_.expanderAttenuation = attenuation;
    kernels_->expanderGains(levels + start, end - start, -decibelsToNepers, outLeft + start, outRight + start);
}

void RestorationEngine::analyse(std::int32_t start, std::int32_t end, double floorDb, double strengthOfRumble,
                                double expanderWeight) noexcept
{
    if (start >= end)
        return;
    const auto startK = static_cast<std::size_t>(start);
    rumbleFilter_.process(plosiveLeft_.data() + startK, plosiveRight_.data() + startK, rumbleLeft_.data() + startK,
                          rumbleRight_.data() + startK, end - start, strengthOfRumble);

    // The background weight is only needed where the gate can act (knob above its centre, or its
    // attenuation still releasing); only then does the attenuator report it for every sample.
    const bool collectWeights = amount_.value() > 0.5 || backgroundGate_.gateAttenuation > 0.0;
    const auto latency = static_cast<std::uint64_t>(backgroundLatency_);
    const auto aheadOfLatency = static_cast<std::uint64_t>(backgroundLatency_ - lookAheadSamples_);
    const std::uint64_t first = sampleCount_;

    // The expander's targets from the detector's verdicts L − D samples back, then its verdicts
    // on this range, straight into the ring (in at most two pieces: the range wraps the ring at most once). Unsigned
    // wrap-around: during the first L samples after a reset the reads land on cells not yet
    // written (still zero), since the ring is longer than L. L − D is far longer than a sub-block,
    // so no verdict read here is one this range writes.
    const auto count = static_cast<std::uint64_t>(end - start);
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t at = (first + done - aheadOfLatency) & ringMask_;
        const std::uint64_t piece = std::min(count - done, ringMask_ + 1 - at);
        kernels_->expanderTargets(detectorRing_.data() + at, lookAheadAttenuation_.data() + start + done,
                                  static_cast<std::int32_t>(piece), maxExpanderDb, expanderWeight);
        done += piece;
    }
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t at = (first + done) & ringMask_;
        const std::uint64_t piece = std::min(count - done, ringMask_ + 1 - at);
        const std::size_t k = static_cast<std::size_t>(start) + done;
        expanderDetector_.process(rumbleLeft_.data() + k, rumbleRight_.data() + k, static_cast<int>(piece),
                                  detectorRing_.data() + at);
        done += piece;
    }
    // The rumble output L samples back, as the attenuator stored it (it lags by less than a
    // sub-block and keeps the last 16·N samples; before the first sample it holds zeros).
    backgroundAttenuator_.storedInputPairs(static_cast<std::int64_t>(first - latency), end - start,
                                           reinterpret_cast<float*>(alignedPairs_.data() + start));
    sampleCount_ = first + static_cast<std::uint64_t>(end - start);

    // The governor's strength changes only on its analysis steps: it takes the range in pieces up
    // to each step, and the attenuator runs over the pieces between changes.
    std::int32_t runStart = start;
    double runStrength = 0.0;
    for (std::int32_t i = start; i < end;) {
        const std::int32_t piece = std::min(end - i, strengthGovernor_.samplesToNextAnalysis());
        const auto k = static_cast<std::size_t>(i);
        const double strength = strengthGovernor_.process(rumbleLeft_.data() + k, rumbleRight_.data() + k, piece);
        if (i > start && !(strength == runStrength)) {
            attenuateRun(runStart, i, floorDb, runStrength, collectWeights);
            runStart = i;
        }
        runStrength = strength;
        i += piece;
    }
    attenuateRun(runStart, end, floorDb, runStrength, collectWeights);
}

void RestorationEngine::attenuateRun(std::int32_t start, std::int32_t end, double floorDb, double strength,
                                     bool collectWeights) noexcept
{
    const auto startK = static_cast<std::size_t>(start);
    const float* inputs[2] = {rumbleLeft_.data() + startK, rumbleRight_.data() + startK};
    float* outputs[2] = {backgroundLeft_.data() + startK, backgroundRight_.data() + startK};
    backgroundAttenuator_.process(inputs, outputs, 2, end - start, floorDb, strength,
                                  collectWeights ? backgroundWeights_.data() + startK : nullptr);
}

} // namespace zel::dsp
