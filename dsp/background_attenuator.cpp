#include "dsp/background_attenuator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "dsp/dsp_helpers.h"
#include "dsp/sample_runs.h"
#include "dsp/stage_contract.h"

namespace zel::dsp {

namespace {

/// out[j] = in[j], or 0 where it is not finite (in null: 0), for j < count.
void copyFinite(const float* in, float* out, int count) noexcept
{
    if (in == nullptr)
        std::fill(out, out + count, 0.0f);
    else
        runs::copyFinite(in, out, count);
}

/// out[j] = x[j] clamped to ±inputLimit as the read-back does it in double and rounds to float:
/// the float nearest the limit is below it, so clamping to that float gives the same samples.
void copyClamped(const float* x, float* out, int count) noexcept
{
    constexpr auto limit = static_cast<float>(inputLimit);
    const __m128 hi = _mm_set1_ps(limit);
    const __m128 lo = _mm_set1_ps(-limit);
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(out + i, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(x + i), lo), hi));
    for (; i < count; ++i)
        out[i] = x[i] < -limit ? -limit : (limit < x[i] ? limit : x[i]);
}

/// True when some sample of x[0..count) is not zero (compared as floats, as runs::anyNonZero
/// does); stops at the first block of 16 that holds one, so a sounding frame costs a few loads.
bool anySound(const float* x, int count) noexcept
{
    const __m128 zero = _mm_setzero_ps();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128 a =
            _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(x + i), zero), _mm_cmpneq_ps(_mm_loadu_ps(x + i + 4), zero));
        const __m128 b =
            _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(x + i + 8), zero), _mm_cmpneq_ps(_mm_loadu_ps(x + i + 12), zero));
        if (_mm_movemask_ps(_mm_or_ps(a, b)) != 0)
            return true;
    }
    for (; i < count; ++i)
        if (x[i] != 0.0f)
            return true;
    return false;
}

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
    products_.resize(synthesis_.size());
    for (std::size_t j = 0; j < products_.size(); ++j)
        products_[j] = analysis_[j] * synthesis_[j];
    // Removal ramp: full above 300 Hz, falling linearly to nothing at 0 Hz, so the low end passes.
    const int half = frameSize_ / 2;
    int rampBins = frequencyBin(300.0, frameSize_, fs);
    if (rampBins < 2)
        rampBins = 1;
    ramp_.assign(static_cast<std::size_t>(half + 1), 1.0);
    for (int k = 0; k <= half; ++k)
        ramp_[static_cast<std::size_t>(k)] = std::min(static_cast<double>(k) / rampBins, 1.0);
    // The ramp's bins below 1 (from there on a bin passes as it is).
    rampBins_ = half + 1;
    while (rampBins_ > 0 && ramp_[static_cast<std::size_t>(rampBins_ - 1)] == 1.0)
        --rampBins_;
    fft_.prepare(frameSize_);
    layout_.prepare(fs, frameSize_);
    kernels_ = &simd::spectralKernels(simd::bestVectorPath());
    attenuatorKernels_ = &simd::attenuatorKernels(simd::bestVectorPath());
    lowBand_.prepare(frameSize_, rampBins_);

    const auto ring = static_cast<std::size_t>(ringLength_);
    for (int c = 0; c < 2; ++c) {
        const bool used = c < channelCapacity_;
        inputRing_[static_cast<std::size_t>(c)].assign(used ? ring : 0, 0.0f);
        removalRing_[static_cast<std::size_t>(c)].assign(used ? 2 * static_cast<std::size_t>(frameSize_) : 0, 0.0);
    }
    work_.assign(static_cast<std::size_t>(frameSize_), {});
    const bool lowBand = lowBand_.isPrepared();
    lowBins_.assign(lowBand ? static_cast<std::size_t>(2 * rampBins_ - 1) : 0, {});
    lowLeft_.assign(lowBand ? static_cast<std::size_t>(frameSize_) : 0, 0.0);
    lowRight_.assign(lowBand ? static_cast<std::size_t>(frameSize_) : 0, 0.0);
    scaledSynthesis_.assign(lowBand ? static_cast<std::size_t>(frameSize_) : 0, 0.0);
    scaledSynthesisShare_ = std::numeric_limits<double>::quiet_NaN();
    gainRing_.assign(2 * static_cast<std::size_t>(frameSize_), 0.0);
    weightRing_.assign(2 * static_cast<std::size_t>(frameSize_), 0.0);
    prepared_ = true;
    reset();
}

void BackgroundAttenuator::reset() noexcept
{
    for (int c = 0; c < 2; ++c) {
        std::fill(inputRing_[static_cast<std::size_t>(c)].begin(), inputRing_[static_cast<std::size_t>(c)].end(), 0.0f);
        std::fill(removalRing_[static_cast<std::size_t>(c)].begin(), removalRing_[static_cast<std::size_t>(c)].end(),
                  0.0);
    }
    std::fill(weightRing_.begin(), weightRing_.end(), 0.0);
    std::fill(gainRing_.begin(), gainRing_.end(), 0.0);
    hopTouched_.fill(std::numeric_limits<std::int64_t>::min());
    longTermLevel_ = 0.0;
    sampleCount_ = 0;
    backgroundWeight_ = 0.0;
    primed_ = false;
    costFactorStrength_ = std::numeric_limits<double>::quiet_NaN();
    entryCount_ = 0;
    firstStateFixed_ = false;
    fixedState_ = 0;
    steps_.fill({});
    entryHead_ = 0;
    decisions_.fill(0);
    fromForeground0_.fill(0);
    fromForeground1_.fill(0);
}

std::size_t BackgroundAttenuator::frameCell(std::int64_t position) const noexcept
{
    return static_cast<std::size_t>(static_cast<std::uint64_t>(position) &
                                    static_cast<std::uint64_t>(2 * frameSize_ - 1));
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

    // Runs that end at a frame boundary (or at the end of the call): the run's inputs go into the
    // ring first, then the frame ending at the boundary is stepped, then the run's outputs are read.
    // Reads of a run only reach positions before the stepped frame's processing range, and the
    // frame only reads stored positions up to its end, so this gives what one sample at a time does.
    const auto hop = static_cast<std::int64_t>(hopSamples_);
    const auto frameRing = static_cast<std::int64_t>(2 * frameSize_);
    for (int i = 0; i < count;) {
        const auto first = static_cast<std::int64_t>(sampleCount_);
        const auto toBoundary = hop - 1 - (first & (hop - 1));
        const int run = static_cast<int>(std::min<std::int64_t>(count - i, toBoundary + 1));
        // The ring is a whole number of hops long, so a run inside one hop does not wrap.
        const std::size_t writeCell = cell(first);
        for (int c = 0; c < channelCapacity_; ++c) {
            const float* in = c < channels && inputs != nullptr && inputs[c] != nullptr ? inputs[c] + i : nullptr;
            copyFinite(in, inputRing_[static_cast<std::size_t>(c)].data() + writeCell, run);
        }
        const std::int64_t last = first + run - 1;
        if (((last + 1) & (hop - 1)) == 0) {
            sampleCount_ = static_cast<std::uint64_t>(last);
            frameStep(last - frameSize_ + 1, floorGain, strength);
        }

        // Read L samples behind, in pieces that wrap neither ring (the input ring's length is a
        // multiple of the removal ring's). Every frame covering a read position has been added.
        for (int j = 0; j < run;) {
            const std::int64_t q = first + j - latencySamples_;
            const std::size_t at = frameCell(q);
            int piece = std::min(run - j, static_cast<int>(frameRing - static_cast<std::int64_t>(at)));
            if (q < 0)
                piece = static_cast<int>(std::min<std::int64_t>(piece, -q));
            else
                piece = static_cast<int>(std::min<std::int64_t>(piece, hop - (q & (hop - 1))));
            if (q >= 0 && hopTouched_[static_cast<std::size_t>((q / hop) & 7)] != q / hop) {
                // No frame added to this hop: its cells are all zero, and out = x.
                backgroundWeight_ = 0.0;
                if (weights != nullptr)
                    std::fill(weights + i + j, weights + i + j + piece, 0.0);
                for (int c = 0; c < channelCapacity_ && c < channels; ++c)
                    if (outputs != nullptr && outputs[c] != nullptr)
                        copyClamped(inputRing_[static_cast<std::size_t>(c)].data() + cell(q), outputs[c] + i + j,
                                    piece);
                j += piece;
                continue;
            }
            double* cells = weightRing_.data() + at;
            double* gains = gainRing_.data() + at;
            backgroundWeight_ = std::clamp(cells[piece - 1], 0.0, 1.0);
            // Without a weights array the first channel's read-back clears the weight cells.
            bool weightsCleared = weights != nullptr;
            bool gainsCleared = false;
            if (weights != nullptr) {
                for (int k = 0; k < piece; ++k) {
                    weights[i + j + k] = std::clamp(cells[k], 0.0, 1.0);
                    cells[k] = 0.0;
                }
            }
            for (int c = 0; c < channelCapacity_; ++c) {
                double* removal = removalRing_[static_cast<std::size_t>(c)].data() + at;
                float* out = c < channels && outputs != nullptr && outputs[c] != nullptr ? outputs[c] + i + j : nullptr;
                if (q < 0) {
                    // Before sample 0 there is no signal, so nothing comes out (removal included).
                    if (out != nullptr)
                        std::fill(out, out + piece, 0.0f);
                    std::fill(removal, removal + piece, 0.0);
                } else {
                    double* alsoClear = weightsCleared ? nullptr : cells;
                    if (out != nullptr) {
                        // The last channel read clears the gain cells.
                        const bool clearGains = c == channelCapacity_ - 1;
                        attenuatorKernels_->readRemoved(inputRing_[static_cast<std::size_t>(c)].data() + cell(q),
                                                        inputLimit, gains, clearGains, removal, out, piece, alsoClear);
                        gainsCleared = gainsCleared || clearGains;
                    } else {
                        std::fill(removal, removal + piece, 0.0);
                        if (alsoClear != nullptr)
                            std::fill(alsoClear, alsoClear + piece, 0.0);
                    }
                    weightsCleared = true;
                }
            }
            if (!weightsCleared)
                std::fill(cells, cells + piece, 0.0);
            if (!gainsCleared)
                std::fill(gains, gains + piece, 0.0);
            j += piece;
        }
        sampleCount_ = static_cast<std::uint64_t>(last + 1);
        i += run;
    }
}

void BackgroundAttenuator::storedInputPairs(std::int64_t position, int count, float* pairs) const noexcept
{
    if (!prepared_)
        return;
    const float* left = inputRing_[0].data();
    const float* right = inputRing_[channelCapacity_ > 1 ? 1 : 0].data();
    for (int j = 0; j < count;) {
        const std::size_t at = cell(position + j);
        const int piece = std::min(count - j, ringLength_ - static_cast<int>(at));
        float* out = pairs + 2 * j;
        for (int k = 0; k < piece; ++k) {
            out[2 * k] = left[at + static_cast<std::size_t>(k)];
            out[2 * k + 1] = right[at + static_cast<std::size_t>(k)];
        }
        j += piece;
    }
}

BackgroundAttenuator::SilentChannels BackgroundAttenuator::fillFrame(std::int64_t frameStart) noexcept
{
    const SilentChannels silent = windowFrame(frameStart);
    fft_.forward(work_.data());
    return silent;
}

BackgroundAttenuator::SilentChannels BackgroundAttenuator::windowFrame(std::int64_t frameStart) noexcept
{
    // Both channels' windowed frames in one complex buffer (left real, right imaginary) and one
    // forward transform; x[n] is the input ring for stored positions 0..e not yet overwritten.
    const auto e = static_cast<std::int64_t>(sampleCount_);
    const bool stereo = channelCapacity_ > 1;
    // Positions outside 0..e, or already overwritten, read as 0; the others form one run of j,
    // whose ring cells follow each other (wrapping once at most).
    const std::int64_t first = std::max<std::int64_t>({0, -frameStart, e - ringLength_ + 1 - frameStart});
    const std::int64_t last = std::min<std::int64_t>(frameSize_, e - frameStart + 1);
    const auto jBegin = static_cast<int>(std::min<std::int64_t>(first, frameSize_));
    const auto jEnd = static_cast<int>(std::max<std::int64_t>(last, jBegin));
    std::fill(work_.begin(), work_.begin() + jBegin, std::complex<double>{});
    std::fill(work_.begin() + jEnd, work_.end(), std::complex<double>{});
    bool leftSounds = false;
    bool rightSounds = false;
    for (int j = jBegin; j < jEnd;) {
        const std::size_t at = cell(frameStart + j);
        const int piece = std::min(jEnd - j, ringLength_ - static_cast<int>(at));
        const float* left = inputRing_[0].data() + at;
        const float* right = stereo ? inputRing_[1].data() + at : nullptr;
        kernels_->windowPair(left, right, analysis_.data() + j, piece, inputLimit, work_.data() + j);
        leftSounds = leftSounds || runs::anyNonZero(left, piece);
        rightSounds = rightSounds || (right != nullptr && runs::anyNonZero(right, piece));
        j += piece;
    }
    return {!leftSounds, !rightSounds};
}

void BackgroundAttenuator::frameStep(std::int64_t frameStart, double floorGain, double strength) noexcept
{
    // Classify the newest frame: the governor may have analysed it already.
    const AttenuatorFeatures* shared =
        shared_ != nullptr && channelCapacity_ > 1 ? shared_->find(frameStart + frameSize_ - 1) : nullptr;
    AttenuatorFeatures features;
    if (shared != nullptr) {
        features = *shared;
    } else {
        fillFrame(frameStart);
        if (channelCapacity_ > 1) {
            layout_.powerOfPackedPair(work_.data());
            features = layout_.attenuatorFeaturesOfPower();
        } else {
            features = layout_.attenuatorFeatures(work_.data(), nullptr);
        }
    }

    // Switching between states costs 2·ω: cheap (1) in frames far below the long-term band level,
    // expensive (5) in frames within 6 dB of it, so switches happen in quiet moments.
    longTermLevel_ += (features.bandEnergy - longTermLevel_) * levelFactor_;
    if (longTermLevel_ < 1e-36)
        longTermLevel_ = 0.0;
    const double switchingWeight = 0.5 + 4.0 * std::min(std::sqrt(features.bandEnergy / (longTermLevel_ + 1e-36)), 0.5);
    // κ scales the cost of calling a frame background: 1.897 at strength 0, 0.6 at 0.5, 0.19 at 1.
    if (!(strength == costFactorStrength_)) {
        costFactorStrength_ = strength;
        costFactor_ = 0.6 * std::pow(10.0, 0.5 - strength);
    }
    const bool background = solveDecisions({features.score, switchingWeight, costFactor_});

    // Process the frame 48 hops back, whose state the window has now fixed.
    const std::int64_t processStart = frameStart - static_cast<std::int64_t>(lookAheadFrames) * hopSamples_;
    if (processStart < -static_cast<std::int64_t>(frameSize_) || !background || strength <= 0.0)
        return;
    for (std::int64_t segment = processStart / hopSamples_, k = 0; k < 4; ++k)
        hopTouched_[static_cast<std::size_t>((segment + k) & 7)] = segment + k;

    // Zero-phase ramp over the spectrum: the removed part is the frame above ~300 Hz. The ramp is
    // real and even (bins k and N − k alike), so it filters the packed pair without mixing the
    // channels: the real part of the inverse is the left removal, the imaginary part the right.
    // The input ring still holds this frame's samples unchanged (it is 16·N long, the frame ends
    // L samples back), so transforming them again gives exactly the transform it was classified by.
    // Above the ramp's bins it is 1, which leaves a bin as it is.
    // A channel whose input frame is all zeros gets no removal: the packed transform would leak
    // the other channel's rounding into it, and a silent channel must come out exactly silent.
    // When the governor handed on the frame's low bins, the filtered frame is formed as the
    // windowed frame plus IFFT((r − 1)·X), which only needs the ramp's bins of X: no forward
    // transform, and an inverse of those bins alone (the same values within rounding).
    const int half = frameSize_ / 2;
    const std::complex<double>* low = shared_ != nullptr && channelCapacity_ > 1 &&
                                              shared_->frameSize() == frameSize_ &&
                                              shared_->lowBinCount() == rampBins_ && rampBins_ < half
                                          ? shared_->findLowBins(processStart + frameSize_ - 1)
                                          : nullptr;
    const double removedShare = 1.0 - floorGain;
    if (low != nullptr && lowBand_.isPrepared()) {
        // The windowed frame's part of the removal is applied to the stored samples at the
        // read-back (through the gain ring), so only the low part is formed here. A channel
        // silent in this frame is zero wherever the frame's gain reaches, so only its low part
        // (the other channel's rounding) needs leaving out.
        bool leftSounds = false;
        bool rightSounds = false;
        for (int j = 0; j < frameSize_ && !(leftSounds && rightSounds);) {
            const std::size_t at = cell(processStart + j);
            const int piece = std::min(frameSize_ - j, ringLength_ - static_cast<int>(at));
            leftSounds = leftSounds || anySound(inputRing_[0].data() + at, piece);
            rightSounds = rightSounds || anySound(inputRing_[1].data() + at, piece);
            j += piece;
        }
        std::complex<double>* s = lowBins_.data();
        s[0] = low[0] * (ramp_[0] - 1.0);
        for (int k = 1; k < rampBins_; ++k) {
            const double r = ramp_[static_cast<std::size_t>(k)] - 1.0;
            s[static_cast<std::size_t>(k)] = low[k] * r;
            s[static_cast<std::size_t>(rampBins_ - 1 + k)] = low[rampBins_ - 1 + k] * r;
        }
        attenuatorKernels_->lowBandInverse(lowBand_.view(), s, lowLeft_.data(), lowRight_.data());

        if (!(removedShare == scaledSynthesisShare_)) {
            scaledSynthesisShare_ = removedShare;
            for (std::size_t j = 0; j < scaledSynthesis_.size(); ++j)
                scaledSynthesis_[j] = removedShare * synthesis_[j];
        }
        // The removal share·ws·(wa·x + low) as x·(share·wa·ws), kept in the gain ring and applied
        // at the read-back, plus low·(share·ws). Added in at most two pieces: the frame wraps the
        // removal ring (2·N long) at most once.
        for (int j = 0; j < frameSize_;) {
            const std::size_t at = frameCell(processStart + j);
            const int piece = std::min(frameSize_ - j, 2 * frameSize_ - static_cast<int>(at));
            attenuatorKernels_->overlapAddRemoved(
                lowLeft_.data() + j, lowRight_.data() + j, scaledSynthesis_.data() + j, products_.data() + j,
                removedShare, piece, leftSounds ? removalRing_[0].data() + at : nullptr,
                rightSounds ? removalRing_[1].data() + at : nullptr, gainRing_.data() + at, weightRing_.data() + at);
            j += piece;
        }
        return;
    }

    std::complex<double>* x = work_.data();
    const SilentChannels silent = fillFrame(processStart);
    x[0] *= ramp_[0];
    for (int k = 1; k < std::min(rampBins_, half); ++k) {
        const double r = ramp_[static_cast<std::size_t>(k)];
        x[static_cast<std::size_t>(k)] *= r;
        x[static_cast<std::size_t>(frameSize_ - k)] *= r;
    }
    x[static_cast<std::size_t>(half)] *= ramp_[static_cast<std::size_t>(half)];
    fft_.inverse(x);
    const bool removeLeft = !silent[0];
    const bool removeRight = channelCapacity_ > 1 && !silent[1];
    for (int j = 0; j < frameSize_;) {
        const std::size_t at = frameCell(processStart + j);
        const int piece = std::min(frameSize_ - j, 2 * frameSize_ - static_cast<int>(at));
        kernels_->overlapAdd(x + j, nullptr, analysis_.data() + j, synthesis_.data() + j, removedShare, piece,
                             removeLeft ? removalRing_[0].data() + at : nullptr,
                             removeRight ? removalRing_[1].data() + at : nullptr, weightRing_.data() + at);
        j += piece;
    }
}

bool BackgroundAttenuator::solveDecisions(const DecisionEntry& entry) noexcept
{
    // Viterbi search over two states (0 background, 1 foreground). Once the window is full its
    // oldest entry keeps the state the previous solve gave it, so a decision is never revised
    // after it has been used.
    constexpr int window = lookAheadFrames;
    if (entryCount_ == window) {
        fixedState_ = decisions_[1];
        firstStateFixed_ = true;
        entryHead_ = entryHead_ + 1 == window ? 0 : entryHead_ + 1;
        --entryCount_;
    }
    const StepCosts costs{entry.costFactor * entry.score, 1.0 - entry.score, 2.0 * entry.switchingWeight};
    const int at = entryHead_ + entryCount_++;
    steps_[static_cast<std::size_t>(at)] = costs;
    steps_[static_cast<std::size_t>(at < window ? at + window : at - window)] = costs;
    const StepCosts* steps = steps_.data() + entryHead_;
    const int n = entryCount_;

    constexpr double infinity = std::numeric_limits<double>::infinity();
    double cost0 = steps[0].background;
    double cost1 = steps[0].foreground;
    if (firstStateFixed_) {
        if (fixedState_ == 0)
            cost1 = infinity;
        else
            cost0 = infinity;
    }
    for (int s = 1; s < n; ++s) {
        const StepCosts& d = steps[s];
        const double switchCost = d.switching;
        const double stay0 = cost0;
        const double enter0 = cost1 + switchCost;
        const double stay1 = cost1;
        const double enter1 = cost0 + switchCost;
        fromForeground0_[static_cast<std::size_t>(s)] = enter0 < stay0 ? 1 : 0;
        fromForeground1_[static_cast<std::size_t>(s)] = stay1 < enter1 ? 1 : 0;
        const double next0 = d.background + std::min(stay0, enter0);
        const double next1 = d.foreground + std::min(stay1, enter1);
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
