#include "dsp/background_attenuator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/dsp_helpers.h"
#include "dsp/stage_contract.h"

namespace zel::dsp {

namespace {

// Entry slots of an empty decision window: a neutral score, the cheapest switching weight and
// the cost factor of strength 0.5.
constexpr double idleScore = 1.0;
constexpr double idleSwitchingWeight = 0.5;
constexpr double idleCostFactor = 0.6;

} // namespace

void BackgroundAttenuator::prepare(double sampleRateHz, int channels)
{
    requireSampleRate(sampleRateHz, stageRates, "background attenuator: sample rate outside 8..192 kHz");
    prepared_ = false;
    const double fs = sampleRateHz;
    channelCapacity_ = channels < 2 ? 1 : 2;
    frameSize_ = spectralFrameSize(fs);
    hopSamples_ = frameSize_ / 4;
    // A frame is decided once the 47 frames after it are in, and the newest frame ends at the
    // newest sample: L = N + 48·H − 1 = 13·N − 1.
    latencySamples_ = frameSize_ + lookAheadFrames * hopSamples_ - 1;
    ringLength_ = 16 * frameSize_; // a power of two longer than L + N
    // E2 follows the band energy with a time constant of two seconds, sampled once per hop.
    levelFactor_ = 1.0 - std::exp(-static_cast<double>(hopSamples_) / (2.0 * fs));

    analysis_ = analysisWindow(frameSize_);
    synthesis_ = synthesisWindow(frameSize_);
    // Removal ramp: full above 300 Hz, falling linearly to nothing at 0 Hz, so the low end passes.
    const int half = frameSize_ / 2;
    int rampBins = frequencyBin(300.0, frameSize_, fs);
    if (rampBins < 2)
        rampBins = 1;
    ramp_.assign(static_cast<std::size_t>(half + 1), 1.0);
    for (int k = 0; k <= half; ++k)
        ramp_[static_cast<std::size_t>(k)] = std::min(static_cast<double>(k) / rampBins, 1.0);
    fft_.prepare(frameSize_);
    layout_.prepare(fs, frameSize_);

    const auto ring = static_cast<std::size_t>(ringLength_);
    for (int c = 0; c < 2; ++c) {
        const std::size_t length = c < channelCapacity_ ? ring : 0;
        inputRing_[static_cast<std::size_t>(c)].assign(length, 0.0);
        removalRing_[static_cast<std::size_t>(c)].assign(length, 0.0);
    }
    work_.assign(static_cast<std::size_t>(frameSize_), {});
    right_.assign(static_cast<std::size_t>(frameSize_ / 2 + 1), {});
    spectra_.assign(static_cast<std::size_t>(lookAheadFrames + 1) * static_cast<std::size_t>(frameSize_), {});
    weightRing_.assign(ring, 0.0);
    prepared_ = true;
    reset();
}

void BackgroundAttenuator::reset() noexcept
{
    for (int c = 0; c < 2; ++c) {
        std::fill(inputRing_[static_cast<std::size_t>(c)].begin(), inputRing_[static_cast<std::size_t>(c)].end(), 0.0);
        std::fill(removalRing_[static_cast<std::size_t>(c)].begin(), removalRing_[static_cast<std::size_t>(c)].end(),
                  0.0);
    }
    std::fill(weightRing_.begin(), weightRing_.end(), 0.0);
    longTermLevel_ = 0.0;
    sampleCount_ = 0;
    backgroundWeight_ = 0.0;
    primed_ = false;
    entryCount_ = 0;
    firstStateFixed_ = false;
    fixedState_ = 0;
    entries_.fill({idleScore, idleSwitchingWeight, idleCostFactor});
    decisions_.fill(0);
    silentChannels_.fill({});
    fromForeground0_.fill(0);
    fromForeground1_.fill(0);
}

std::size_t BackgroundAttenuator::cell(std::int64_t position) const noexcept
{
    // Two's complement makes the mask correct for negative positions too.
    return static_cast<std::size_t>(static_cast<std::uint64_t>(position) & static_cast<std::uint64_t>(ringLength_ - 1));
}

void BackgroundAttenuator::process(const float* const* inputs, float* const* outputs, int channels, int count,
                                   double floorDb, double strength, double* weights) noexcept
{
    if (!prepared_ || channels <= 0 || count <= 0 || channels > channelCapacity_)
        return;
    floorDb = finiteOrZero(floorDb);
    strength = std::clamp(finiteOrZero(strength), 0.0, 1.0);
    // Background stretches keep g = 10^(floor/20) of their content above 300 Hz: 1 − g is removed.
    if (floorDb != floorGainDb_) {
        floorGainDb_ = floorDb;
        floorGain_ = floorDb <= -100.0 ? 0.0 : std::pow(10.0, floorDb / 20.0);
    }
    const double floorGain = floorGain_;

    if (!primed_) {
        // One silent frame that ends just before the first sample heads the decision window.
        frameStep(-static_cast<std::int64_t>(frameSize_), floorGain, strength);
        primed_ = true;
    }

    const auto hop = static_cast<std::uint64_t>(hopSamples_);
    for (int i = 0; i < count; ++i) {
        const auto e = static_cast<std::int64_t>(sampleCount_);
        const std::size_t writeCell = cell(e);
        for (int c = 0; c < channelCapacity_; ++c) {
            double x = 0.0;
            if (c < channels && inputs != nullptr && inputs[c] != nullptr)
                x = sanitisedSample(static_cast<double>(inputs[c][i]));
            inputRing_[static_cast<std::size_t>(c)][writeCell] = x;
        }

        if (((sampleCount_ + 1) & (hop - 1)) == 0) // the hop N/4 is a power of two
            frameStep(e - frameSize_ + 1, floorGain, strength);

        // Read L samples behind. Every frame covering the read position has been added by now:
        // the frame processed last starts exactly here.
        const std::int64_t q = e - latencySamples_;
        const std::size_t readCell = cell(q);
        for (int c = 0; c < channelCapacity_; ++c) {
            auto& removal = removalRing_[static_cast<std::size_t>(c)];
            // Before sample 0 there is no signal, so nothing comes out (removal included).
            const double dry = q < 0 ? 0.0 : inputRing_[static_cast<std::size_t>(c)][readCell];
            const double wet = q < 0 ? 0.0 : dry - removal[readCell];
            removal[readCell] = 0.0;
            if (c < channels && outputs != nullptr && outputs[c] != nullptr)
                outputs[c][i] = static_cast<float>(wet);
        }
        backgroundWeight_ = std::clamp(weightRing_[readCell], 0.0, 1.0);
        weightRing_[readCell] = 0.0;
        if (weights != nullptr)
            weights[i] = backgroundWeight_;
        ++sampleCount_;
    }
}

BackgroundAttenuator::SilentChannels BackgroundAttenuator::fillFrame(std::int64_t frameStart) noexcept
{
    // Both channels' windowed frames in one complex buffer (left real, right imaginary) and one
    // forward transform; x[n] is the input ring for stored positions 0..e not yet overwritten.
    const auto e = static_cast<std::int64_t>(sampleCount_);
    const std::vector<double>& left = inputRing_[0];
    const std::vector<double>* right = channelCapacity_ > 1 ? &inputRing_[1] : nullptr;
    // Positions outside 0..e, or already overwritten, read as 0; the others form one run of j,
    // whose ring cells follow each other (wrapping once at most).
    const std::int64_t first = std::max<std::int64_t>({0, -frameStart, e - ringLength_ + 1 - frameStart});
    const std::int64_t last = std::min<std::int64_t>(frameSize_, e - frameStart + 1);
    const auto jBegin = static_cast<int>(std::min<std::int64_t>(first, frameSize_));
    const auto jEnd = static_cast<int>(std::max<std::int64_t>(last, jBegin));
    std::fill(work_.begin(), work_.begin() + jBegin, std::complex<double>{});
    std::fill(work_.begin() + jEnd, work_.end(), std::complex<double>{});
    const std::size_t mask = static_cast<std::size_t>(ringLength_ - 1);
    std::size_t at = cell(frameStart + jBegin);
    bool leftSounds = false;
    bool rightSounds = false;
    for (int j = jBegin; j < jEnd; ++j, at = (at + 1) & mask) {
        const double w = analysis_[static_cast<std::size_t>(j)];
        const double l = left[at];
        const double r = right != nullptr ? (*right)[at] : 0.0;
        leftSounds = leftSounds || l != 0.0;
        rightSounds = rightSounds || r != 0.0;
        work_[static_cast<std::size_t>(j)] = {l * w, r * w};
    }
    fft_.forward(work_.data());
    return {!leftSounds, !rightSounds};
}

std::size_t BackgroundAttenuator::spectrumSlot(std::int64_t frameStart) const noexcept
{
    // Frames start at k·H − N for k = 0, 1, 2, ...; frame k keeps slot k mod (lookAheadFrames + 1),
    // so that frame k − 48 is still stored while frame k is classified.
    const auto k = static_cast<std::uint64_t>(frameStart + frameSize_) / static_cast<std::uint64_t>(hopSamples_);
    return static_cast<std::size_t>(k % static_cast<std::uint64_t>(lookAheadFrames + 1));
}

std::complex<double>* BackgroundAttenuator::storedSpectrum(std::int64_t frameStart) noexcept
{
    return spectra_.data() + spectrumSlot(frameStart) * static_cast<std::size_t>(frameSize_);
}

void BackgroundAttenuator::frameStep(std::int64_t frameStart, double floorGain, double strength) noexcept
{
    // Classify the newest frame.
    silentChannels_[spectrumSlot(frameStart)] = fillFrame(frameStart);
    std::copy(work_.begin(), work_.end(), storedSpectrum(frameStart));
    AttenuatorFeatures features;
    if (channelCapacity_ > 1) {
        unpackTwoRealSpectra(work_.data(), right_.data(), frameSize_);
        features = layout_.attenuatorFeatures(work_.data(), right_.data());
    } else {
        features = layout_.attenuatorFeatures(work_.data(), nullptr);
    }

    // Switching between states costs 2·ω: cheap (1) in frames far below the long-term band level,
    // expensive (5) in frames within 6 dB of it, so switches happen in quiet moments.
    longTermLevel_ += (features.bandEnergy - longTermLevel_) * levelFactor_;
    if (longTermLevel_ < 1e-36)
        longTermLevel_ = 0.0;
    const double switchingWeight = 0.5 + 4.0 * std::min(std::sqrt(features.bandEnergy / (longTermLevel_ + 1e-36)), 0.5);
    // κ scales the cost of calling a frame background: 1.897 at strength 0, 0.6 at 0.5, 0.19 at 1.
    const double costFactor = 0.6 * std::pow(10.0, 0.5 - strength);
    const bool background = solveDecisions({features.score, switchingWeight, costFactor});

    // Process the frame 48 hops back, whose state the window has now fixed.
    const std::int64_t processStart = frameStart - static_cast<std::int64_t>(lookAheadFrames) * hopSamples_;
    if (processStart < -static_cast<std::int64_t>(frameSize_) || !background || strength <= 0.0)
        return;

    // Zero-phase ramp over the spectrum: the removed part is the frame above ~300 Hz. The ramp is
    // real and even (bins k and N − k alike), so it filters the packed pair without mixing the
    // channels: the real part of the inverse is the left removal, the imaginary part the right.
    // The input ring still holds this frame's samples unchanged, so its transform is the stored one;
    // the slot is not needed after this, and the filtering and inverse run in it.
    std::complex<double>* x = storedSpectrum(processStart);
    const int half = frameSize_ / 2;
    x[0] *= ramp_[0];
    for (int k = 1; k < half; ++k) {
        const double r = ramp_[static_cast<std::size_t>(k)];
        x[static_cast<std::size_t>(k)] *= r;
        x[static_cast<std::size_t>(frameSize_ - k)] *= r;
    }
    x[static_cast<std::size_t>(half)] *= ramp_[static_cast<std::size_t>(half)];
    fft_.inverse(x);

    const double removedShare = 1.0 - floorGain;
    const SilentChannels silent = silentChannels_[spectrumSlot(processStart)];
    const bool removeLeft = !silent[0];
    const bool removeRight = channelCapacity_ > 1 && !silent[1];
    const std::size_t mask = static_cast<std::size_t>(ringLength_ - 1);
    std::size_t at = cell(processStart);
    for (int j = 0; j < frameSize_; ++j, at = (at + 1) & mask) {
        const auto i = static_cast<std::size_t>(j);
        const double ws = synthesis_[i];
        if (removeLeft)
            removalRing_[0][at] += removedShare * x[i].real() * ws;
        if (removeRight)
            removalRing_[1][at] += removedShare * x[i].imag() * ws;
        weightRing_[at] += analysis_[i] * ws;
    }
}

bool BackgroundAttenuator::solveDecisions(const DecisionEntry& entry) noexcept
{
    // Viterbi search over two states (0 background, 1 foreground). Once the window is full its
    // oldest entry keeps the state the previous solve gave it, so a decision is never revised
    // after it has been used.
    if (entryCount_ == lookAheadFrames) {
        fixedState_ = decisions_[1];
        firstStateFixed_ = true;
        std::copy(entries_.begin() + 1, entries_.end(), entries_.begin());
        --entryCount_;
    }
    entries_[static_cast<std::size_t>(entryCount_++)] = entry;
    const int n = entryCount_;

    constexpr double infinity = std::numeric_limits<double>::infinity();
    double cost0 = entries_[0].costFactor * entries_[0].score;
    double cost1 = 1.0 - entries_[0].score;
    if (firstStateFixed_) {
        if (fixedState_ == 0)
            cost1 = infinity;
        else
            cost0 = infinity;
    }
    for (int s = 1; s < n; ++s) {
        const DecisionEntry& d = entries_[static_cast<std::size_t>(s)];
        const double switchCost = 2.0 * d.switchingWeight;
        const double stay0 = cost0;
        const double enter0 = cost1 + switchCost;
        const double stay1 = cost1;
        const double enter1 = cost0 + switchCost;
        fromForeground0_[static_cast<std::size_t>(s)] = enter0 < stay0 ? 1 : 0;
        fromForeground1_[static_cast<std::size_t>(s)] = stay1 < enter1 ? 1 : 0;
        const double next0 = d.costFactor * d.score + std::min(stay0, enter0);
        const double next1 = (1.0 - d.score) + std::min(stay1, enter1);
        const double smaller = std::min(next0, next1);
        cost0 = next0 - smaller;
        cost1 = next1 - smaller;
    }
    std::uint8_t state = cost1 < cost0 ? 1 : 0;
    decisions_[static_cast<std::size_t>(n - 1)] = state;
    for (int s = n - 1; s > 0; --s) {
        state =
            state == 0 ? fromForeground0_[static_cast<std::size_t>(s)] : fromForeground1_[static_cast<std::size_t>(s)];
        decisions_[static_cast<std::size_t>(s - 1)] = state;
    }
    return decisions_[0] == 0;
}

} // namespace zel::dsp
