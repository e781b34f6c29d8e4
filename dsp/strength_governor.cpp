#include "dsp/strength_governor.h"

#include <algorithm>
#include <cmath>

#include "dsp/dsp_helpers.h"

namespace zel::dsp {

namespace {

constexpr double kSampleLimit = 1e6;
constexpr int kFullSteps = 200; // the output is n/200

} // namespace

void StrengthGovernor::prepare(double sampleRateHz)
{
    const double fs = spectralRateHz(sampleRateHz);
    frameSize_ = spectralFrameSize(fs);
    hopSamples_ = frameSize_ / 4;
    // All trackers run once per hop, so their factors come from the hop period T.
    const double t = static_cast<double>(hopSamples_) / fs;
    framePeriodSeconds_ = t;
    floorFall_ = std::exp(-t / 0.1);
    floorRise_ = std::exp(t / 6.0); // growth: 10·log10(e)/6 ≈ 0.724 dB per second in power
    peakDecay_ = std::exp(-t / 1.5); // ≈ −2.895 dB per second
    fluxSmoothing_ = std::exp(-t / 0.2);
    floorLift_ = std::exp(-t);
    strengthFall_ = std::exp(-t / 0.18);
    strengthRise_ = std::exp(-4.0 * t);

    analysis_ = analysisWindow(frameSize_);
    fft_.prepare(frameSize_);
    layout_.prepare(fs, frameSize_);
    for (auto& ring : ring_)
        ring.assign(static_cast<std::size_t>(frameSize_), 0.0);
    work_.assign(static_cast<std::size_t>(frameSize_), {});
    right_.assign(static_cast<std::size_t>(frameSize_ / 2 + 1), {});
    reset();
}

void StrengthGovernor::reset() noexcept
{
    for (auto& ring : ring_)
        std::fill(ring.begin(), ring.end(), 0.0);
    writeIndex_ = 0;
    sampleCount_ = 0;
    previousBands_.fill(0.0);
    floor_ = 0.0;
    peak_ = 0.0;
    smoothedFlux_ = 0.0;
    elapsedSeconds_ = 0.0;
    silenceSeconds_ = 0.0;
    steadySeconds_ = 0.0;
    strength_ = 1.0;
    steps_ = kFullSteps;
    trackersValid_ = false;
    previousBandsValid_ = false;
}

double StrengthGovernor::process(float left, float right) noexcept
{
    if (frameSize_ == 0)
        return 1.0;
    // The analysis sees the N samples stored so far, not the new one.
    const auto frame = static_cast<std::uint64_t>(frameSize_);
    if (sampleCount_ >= frame && sampleCount_ % static_cast<std::uint64_t>(hopSamples_) == 0)
        analyse();
    const auto index = static_cast<std::size_t>(writeIndex_);
    ring_[0][index] = std::clamp(static_cast<double>(finiteOrZero(left)), -kSampleLimit, kSampleLimit);
    ring_[1][index] = std::clamp(static_cast<double>(finiteOrZero(right)), -kSampleLimit, kSampleLimit);
    writeIndex_ = writeIndex_ + 1 == frameSize_ ? 0 : writeIndex_ + 1;
    ++sampleCount_;
    return static_cast<double>(steps_) / kFullSteps;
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
    // Per-bin maximum power of both channels over the newest frame (oldest sample first), both
    // windowed frames packed into one transform.
    const auto n = static_cast<std::size_t>(frameSize_);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t at = (static_cast<std::size_t>(writeIndex_) + j) % n;
        work_[j] = {ring_[0][at] * analysis_[j], ring_[1][at] * analysis_[j]};
    }
    fft_.forward(work_.data());
    unpackTwoRealSpectra(work_.data(), right_.data(), frameSize_);
    std::span<double> power = layout_.power();
    for (std::size_t k = 0; k < power.size(); ++k)
        power[k] = std::max(binPower(work_[k]), binPower(right_[k]));
    const GovernorFeatures features = layout_.governorFeatures();
    const double t = framePeriodSeconds_;

    double reduction = 0.0; // f
    double limit = 1.0;     // l
    if (features.level > 1e-20 && features.fraction > 1e-6) {
        silenceSeconds_ = 0.0;

        // Level range: a peak that decays slowly and a floor that falls fast and rises slowly.
        const double level = features.level;
        if (trackersValid_) {
            peak_ = std::max(peak_ * peakDecay_, level);
            floor_ = level < floor_ ? level + (floor_ - level) * floorFall_ : std::min(floor_ * floorRise_, level);
        } else {
            floor_ = peak_ = level;
            trackersValid_ = true;
        }

        // Spectral flux: mean change of the normalised log band energies from frame to frame.
        double flux = 0.0;
        if (previousBandsValid_) {
            for (std::size_t b = 0; b < previousBands_.size(); ++b)
                flux += std::abs(features.logBandEnergies[b] - previousBands_[b]);
            flux /= kSpectralBandCount;
        }
        previousBands_ = features.logBandEnergies;
        previousBandsValid_ = true;
        smoothedFlux_ = flux + (smoothedFlux_ - flux) * fluxSmoothing_;

        const double steadiness = 1.0 - smoothstep((smoothedFlux_ - 0.35) / 0.75);
        const double noiseLikeness =
            (1.0 - smoothstep((features.tonality - 0.25) / 0.4)) * smoothstep((features.flatness - 0.025) / 0.115);
        if (steadiness > 0.8 && noiseLikeness > 0.5)
            steadySeconds_ += t;
        else
            steadySeconds_ = std::max(steadySeconds_ - 2.0 * t, 0.0);
        // Steady noise-like material: lift the floor towards the level so that a stationary
        // background is not mistaken for dynamic range.
        if (steadySeconds_ > 0.6 && level > floor_)
            floor_ = level + (floor_ - level) * floorLift_;

        const double rangeDb = 10.0 * std::log10(std::max(peak_, 1e-40) / std::max(floor_, 1e-40));

        elapsedSeconds_ += t;
        if (elapsedSeconds_ >= 1.0) {
            const double a = features.score;
            const double d0 = std::clamp((rangeDb - 6.0) / 10.0, 0.0, 1.0);
            const double d1 = std::clamp((a - 0.55) / 0.17, 0.0, 1.0);
            const double f2 = std::clamp((a - 0.88) / 0.1, 0.0, 1.0);
            reduction = (0.65 * steadiness + 0.35) * smoothstep(d1) * (1.0 - smoothstep(f2)) * (1.0 - smoothstep(d0));
            if (reduction > 0.0)
                limit = strengthLimit(a);
        }
    } else {
        // Half a second of silence forgets the passage: the next one is judged afresh.
        silenceSeconds_ += t;
        if (silenceSeconds_ > 0.5) {
            trackersValid_ = false;
            previousBandsValid_ = false;
            steadySeconds_ = 0.0;
            floor_ = 0.0;
            peak_ = 0.0;
            smoothedFlux_ = 0.0;
            elapsedSeconds_ = 0.0;
        }
    }

    const double target = 1.0 - (1.0 - limit) * reduction;
    strength_ = target + (strength_ - target) * (strength_ > target ? strengthFall_ : strengthRise_);
    const double steps = std::floor(kFullSteps * strength_ + 0.5);
    steps_ = steps < 1.0 ? 0 : (steps > kFullSteps ? kFullSteps : static_cast<int>(steps));
}

} // namespace zel::dsp
