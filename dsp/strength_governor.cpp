#include "dsp/strength_governor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <emmintrin.h>

#include "dsp/dsp_helpers.h"
#include "dsp/stage_contract.h"

namespace zel::dsp {

namespace {

constexpr int fullSteps = 200; // the output is n/200

// Material counts as steady and noise-like above these values of h and q; once it has been so for
// liftFloorAfterSteadySeconds the floor is lifted towards the level.
constexpr double steadyAbove = 0.8;
constexpr double noiseLikeAbove = 0.5;
constexpr double liftFloorAfterSteadySeconds = 0.6;
// The reduction waits for one second of signal frames, so that the range has been seen.
constexpr double observeSeconds = 1.0;
// More than half a second of silent frames forgets the passage.
constexpr double forgetAfterSilenceSeconds = 0.5;

} // namespace

void StrengthGovernor::prepare(double sampleRateHz)
{
    requireSampleRate(sampleRateHz, stageRates, "strength governor: sample rate outside 8..192 kHz");
    const double fs = sampleRateHz;
    frameSize_ = spectralFrameSize(fs);
    hopSamples_ = frameSize_ / 4;
    // All trackers run once per hop, so their coefficients come from the hop period T.
    const double t = static_cast<double>(hopSamples_) / fs;
    framePeriodSeconds_ = t;
    floorFallCoefficient_ = std::exp(-t / 0.1);
    floorRiseGrowth_ = std::exp(t / 6.0);       // growth: 10·log10(e)/6 ≈ 0.724 dB per second in power
    peakDecayCoefficient_ = std::exp(-t / 1.5); // ≈ −2.895 dB per second
    fluxCoefficient_ = std::exp(-t / 0.2);
    floorLiftCoefficient_ = std::exp(-t);
    strengthFallCoefficient_ = std::exp(-t / 0.18);
    strengthRiseCoefficient_ = std::exp(-4.0 * t);

    analysis_ = analysisWindow(frameSize_);
    fft_.prepare(frameSize_);
    layout_.prepare(fs, frameSize_);
    for (auto& ring : ring_)
        ring.assign(2 * static_cast<std::size_t>(frameSize_), 0.0f);
    reset();
}

void StrengthGovernor::reset() noexcept
{
    for (auto& ring : ring_)
        std::fill(ring.begin(), ring.end(), 0.0f);
    writeIndex_ = 0;
    sampleCount_ = 0;
    lastLimitedAt_ = -1;
    previousBands_.fill(0.0);
    floor_ = 0.0;
    peak_ = 0.0;
    smoothedFlux_ = 0.0;
    elapsedSeconds_ = 0.0;
    silenceSeconds_ = 0.0;
    steadySeconds_ = 0.0;
    strength_ = 1.0;
    steps_ = fullSteps;
    trackersValid_ = false;
    previousBandsValid_ = false;
}

int StrengthGovernor::samplesToNextAnalysis() const noexcept
{
    if (frameSize_ == 0)
        return maxSubBlockSamples;
    // A step follows the sample that brings the count to a multiple of H of at least N.
    const auto hop = static_cast<std::uint64_t>(hopSamples_);
    const auto frame = static_cast<std::uint64_t>(frameSize_);
    const std::uint64_t next = sampleCount_ < frame ? frame : (sampleCount_ / hop + 1) * hop;
    return static_cast<int>(next - sampleCount_);
}

double StrengthGovernor::process(const float* left, const float* right, int count) noexcept
{
    if (frameSize_ == 0)
        return 1.0;
    const double strength = static_cast<double>(steps_) / fullSteps;
    count = std::min(count, samplesToNextAnalysis());
    if (count <= 0)
        return strength;
    store(left, right, count);
    // The step sees the N samples stored so far; its strength holds from the next sample on.
    const auto frame = static_cast<std::uint64_t>(frameSize_);
    if (sampleCount_ >= frame && (sampleCount_ & static_cast<std::uint64_t>(hopSamples_ - 1)) == 0)
        analyse();
    return strength;
}

void StrengthGovernor::store(const float* left, const float* right, int count) noexcept
{
    // count ≤ H ≤ N: the run wraps the ring at most once.
    const auto n = static_cast<std::size_t>(frameSize_);
    std::size_t at = static_cast<std::size_t>(writeIndex_);
    bool limited = false;
    const __m128 largest = _mm_set1_ps(FLT_MAX);
    const __m128 limit = _mm_set1_ps(static_cast<float>(sampleLimit));
    const __m128 negativeLimit = _mm_set1_ps(-static_cast<float>(sampleLimit));
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (int done = 0; done < count;) {
        const int run = std::min(count - done, frameSize_ - static_cast<int>(at));
        for (std::size_t c = 0; c < 2; ++c) {
            const float* in = (c == 0 ? left : right) + done;
            float* cells = ring_[c].data() + at;
            // Four at a time. Mostly every sample is finite and within the limit, and is stored as
            // it is; a run with any other (a magnitude not at most the limit: also ±∞ and NaN) is
            // stored again below, lanes limited.
            const int whole = run & ~3;
            __m128 outside = _mm_setzero_ps();
            for (int j = 0; j < whole; j += 4) {
                const __m128 x = _mm_loadu_ps(in + j);
                outside = _mm_or_ps(outside, _mm_cmpnle_ps(_mm_and_ps(x, magnitudeMask), limit));
                _mm_storeu_ps(cells + j, x);
                _mm_storeu_ps(cells + j + frameSize_, x);
            }
            // Else: non-finite lanes cleared, any finite lane beyond the limit noted, and every
            // lane limited (±1e6 is a float, so limiting here gives the frame's doubles).
            int j = _mm_movemask_ps(outside) == 0 ? whole : 0;
            __m128 over = _mm_setzero_ps();
            for (; j + 4 <= run; j += 4) {
                const __m128 x = _mm_loadu_ps(in + j);
                const __m128 magnitude = _mm_and_ps(x, magnitudeMask);
                const __m128 finite = _mm_cmple_ps(magnitude, largest); // false for ±∞ and NaN
                over = _mm_or_ps(over, _mm_and_ps(finite, _mm_cmpgt_ps(magnitude, limit)));
                const __m128 y = _mm_min_ps(limit, _mm_max_ps(negativeLimit, _mm_and_ps(x, finite)));
                _mm_storeu_ps(cells + j, y);
                _mm_storeu_ps(cells + j + frameSize_, y);
            }
            limited |= _mm_movemask_ps(over) != 0;
            for (; j < run; ++j) {
                const float x = finiteOrZero(in[j]);
                limited |= std::fabs(x) > static_cast<float>(sampleLimit);
                const float y = std::clamp(x, -static_cast<float>(sampleLimit), static_cast<float>(sampleLimit));
                cells[j] = y;
                cells[j + frameSize_] = y;
            }
        }
        done += run;
        at = (at + static_cast<std::size_t>(run)) & (n - 1);
    }
    if (limited) {
        // The newest sample the ±1e6 limit changes: frames that hold it are not shared.
        for (int j = count - 1; j >= 0; --j)
            if (std::fabs(finiteOrZero(left[j])) > static_cast<float>(sampleLimit) ||
                std::fabs(finiteOrZero(right[j])) > static_cast<float>(sampleLimit)) {
                lastLimitedAt_ = static_cast<std::int64_t>(sampleCount_) + j;
                break;
            }
    }
    writeIndex_ = static_cast<int>(at);
    sampleCount_ += static_cast<std::uint64_t>(count);
}

double StrengthGovernor::strengthLimit(double score) noexcept
{
    // Solve 0.6·10^(0.5 − l) = 1.13/a − 1 for l: a frame of score a then lies on the foreground
    // side of the attenuator's single-frame decision by a factor of 1.13, so a steady passage of
    // such frames is not switched to background and back (level pumping).
    const double costFactor = std::max(1.13 / std::max(score, 0.5) - 1.0, 1e-12);
    return std::clamp(0.5 - std::log10(costFactor / 0.6), 0.2, 1.0);
}

void StrengthGovernor::analyse() noexcept
{
    const GovernorFeatures features = newestFrameFeatures();
    Verdict verdict;
    if (features.carriesSignal())
        verdict = followSignalFrame(features);
    else
        followSilentFrame();
    moveStrength(verdict);
}

GovernorFeatures StrengthGovernor::newestFrameFeatures() noexcept
{
    // Per-bin maximum power of both channels over the newest frame (oldest sample first), both
    // windowed frames packed into one transform.
    // The samples are limited as they are stored, so the transform windows them as it reads them.
    const std::size_t oldest = static_cast<std::size_t>(writeIndex_);
    const Fft::SplitSpectrum spectrum =
        fft_.forwardSplitWindowed(ring_[0].data() + oldest, ring_[1].data() + oldest, analysis_.data());
    layout_.powerOfSplitPair(spectrum.real, spectrum.imag);
    const FrameFeatures features = layout_.frameFeatures();
    if (shared_ != nullptr) {
        // The attenuator windows the same samples, limited to ±1e12 instead of ±1e6: the same
        // frame unless the limit here changed a sample of it. It also gets the transform's low
        // bins, which its removal of the frame later needs.
        const auto frameEnd = static_cast<std::int64_t>(sampleCount_) - 1;
        if (lastLimitedAt_ < frameEnd - frameSize_ + 1) {
            shared_->publish(frameEnd, features.attenuator);
            if (shared_->frameSize() == frameSize_)
                shared_->publishLowBins(frameEnd, spectrum.real, spectrum.imag);
        } else {
            shared_->withdraw(frameEnd);
        }
    }
    return features.governor;
}

StrengthGovernor::Verdict StrengthGovernor::followSignalFrame(const GovernorFeatures& features) noexcept
{
    const double t = framePeriodSeconds_;
    silenceSeconds_ = 0.0;

    // Level range: a peak that decays slowly and a floor that falls fast and rises slowly.
    const double level = features.level;
    if (trackersValid_) {
        peak_ = std::max(peak_ * peakDecayCoefficient_, level);
        floor_ = level < floor_ ? level + (floor_ - level) * floorFallCoefficient_
                                : std::min(floor_ * floorRiseGrowth_, level);
    } else {
        floor_ = peak_ = level;
        trackersValid_ = true;
    }

    // Spectral flux: mean change of the normalised log band energies from frame to frame.
    double flux = 0.0;
    if (previousBandsValid_) {
        for (std::size_t b = 0; b < previousBands_.size(); ++b)
            flux += std::abs(features.logBandEnergies[b] - previousBands_[b]);
        flux /= spectralBandCount;
    }
    previousBands_ = features.logBandEnergies;
    previousBandsValid_ = true;
    smoothedFlux_ = flux + (smoothedFlux_ - flux) * fluxCoefficient_;

    const double steadiness = 1.0 - smoothstep((smoothedFlux_ - 0.35) / 0.75);
    const double noiseLikeness =
        (1.0 - smoothstep((features.tonality - 0.25) / 0.4)) * smoothstep((features.flatness - 0.025) / 0.115);
    if (steadiness > steadyAbove && noiseLikeness > noiseLikeAbove)
        steadySeconds_ += t;
    else
        steadySeconds_ = std::max(steadySeconds_ - 2.0 * t, 0.0);
    // Steady noise-like material: lift the floor towards the level so that a stationary
    // background is not mistaken for dynamic range.
    if (steadySeconds_ > liftFloorAfterSteadySeconds && level > floor_)
        floor_ = level + (floor_ - level) * floorLiftCoefficient_;

    const double rangeDb = 10.0 * std::log10(std::max(peak_, 1e-40) / std::max(floor_, 1e-40));

    Verdict verdict;
    elapsedSeconds_ += t;
    if (elapsedSeconds_ >= observeSeconds) {
        // Full reduction for scores between 0.72 and 0.88 in material of less than 6 dB range;
        // none from 16 dB range on, and none for scores below 0.55 or from 0.98 on.
        const double a = features.score;
        const double d0 = std::clamp((rangeDb - 6.0) / 10.0, 0.0, 1.0);
        const double d1 = std::clamp((a - 0.55) / 0.17, 0.0, 1.0);
        const double f2 = std::clamp((a - 0.88) / 0.1, 0.0, 1.0);
        verdict.reduction =
            (0.65 * steadiness + 0.35) * smoothstep(d1) * (1.0 - smoothstep(f2)) * (1.0 - smoothstep(d0));
        if (verdict.reduction > 0.0)
            verdict.limit = strengthLimit(a);
    }
    return verdict;
}

void StrengthGovernor::followSilentFrame() noexcept
{
    // Half a second of silence forgets the passage: the next one is judged afresh.
    silenceSeconds_ += framePeriodSeconds_;
    if (silenceSeconds_ > forgetAfterSilenceSeconds) {
        trackersValid_ = false;
        previousBandsValid_ = false;
        steadySeconds_ = 0.0;
        floor_ = 0.0;
        peak_ = 0.0;
        smoothedFlux_ = 0.0;
        elapsedSeconds_ = 0.0;
    }
}

void StrengthGovernor::moveStrength(Verdict verdict) noexcept
{
    const double target = 1.0 - (1.0 - verdict.limit) * verdict.reduction;
    strength_ =
        target + (strength_ - target) * (strength_ > target ? strengthFallCoefficient_ : strengthRiseCoefficient_);
    const double steps = std::floor(fullSteps * strength_ + 0.5);
    steps_ = steps < 1.0 ? 0 : (steps > fullSteps ? fullSteps : static_cast<int>(steps));
}

} // namespace zel::dsp
