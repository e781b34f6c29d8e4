#pragma once
// The attenuator's features of the newest analysis frames, handed from the strength governor,
// which analyses a frame as soon as its last sample is in, to the background attenuator, which
// classifies the same frame (the same samples, the same window) a little later in the same slice:
// one transform and one tonal-peak analysis per hop serve both. A few slots, reused in turn; each
// remembers which frame it holds. Optionally the lowest bins of each frame's packed transform are
// kept as well, for longer (the attenuator removes a frame's content many hops after classifying
// it, and its removal only changes those bins).

#include <algorithm>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/spectral_frame.h"

namespace zel::dsp {

class SharedFrameFeatures {
public:
    /// Frames every `hopSamples`, handed over within `maxLagSamples` of being published.
    void prepare(int hopSamples, int maxLagSamples)
    {
        hop_ = hopSamples;
        slotCount_ = maxLagSamples / hopSamples + 2;
        features_.assign(static_cast<std::size_t>(slotCount_), {});
        frameEnds_.assign(static_cast<std::size_t>(slotCount_), empty);
        lowBinCount_ = 0;
        lowSlotCount_ = 0;
        lowBins_.clear();
        lowFrameEnds_.clear();
    }
    /// After prepare: also keeps bins 0..binCount − 1 and N − binCount + 1..N − 1 of each frame's
    /// packed transform (N = `frameSize`), for `lookBackFrames` hops more than the features.
    void prepareLowBins(int frameSize, int binCount, int lookBackFrames)
    {
        frameSize_ = frameSize;
        lowBinCount_ = binCount;
        lowSlotCount_ = slotCount_ + lookBackFrames;
        lowBins_.assign(static_cast<std::size_t>(lowSlotCount_) * static_cast<std::size_t>(lowValuesPerFrame()), {});
        lowFrameEnds_.assign(static_cast<std::size_t>(lowSlotCount_), empty);
    }
    void reset() noexcept
    {
        std::fill(frameEnds_.begin(), frameEnds_.end(), empty);
        std::fill(lowFrameEnds_.begin(), lowFrameEnds_.end(), empty);
    }

    int frameSize() const noexcept { return frameSize_; }
    /// Low bins kept per frame side (0: none kept).
    int lowBinCount() const noexcept { return lowBinCount_; }
    /// Values kept per frame: bins 0..B − 1, then bins N − k for k = 1..B − 1 (B = lowBinCount()).
    int lowValuesPerFrame() const noexcept { return lowBinCount_ > 0 ? 2 * lowBinCount_ - 1 : 0; }

    /// The low bins of the frame ending at `frameEnd`, from its transform split into `real` and
    /// `imag` (N values each).
    void publishLowBins(std::int64_t frameEnd, const double* real, const double* imag) noexcept
    {
        std::size_t slot = 0;
        if (!slotOf(frameEnd, lowFrameEnds_, slot))
            return;
        lowFrameEnds_[slot] = frameEnd;
        std::complex<double>* cells = lowBins_.data() + slot * static_cast<std::size_t>(lowValuesPerFrame());
        for (int k = 0; k < lowBinCount_; ++k)
            cells[k] = {real[k], imag[k]};
        for (int k = 1; k < lowBinCount_; ++k)
            cells[lowBinCount_ - 1 + k] = {real[frameSize_ - k], imag[frameSize_ - k]};
    }
    /// The low bins of the frame ending at `frameEnd` (as publishLowBins laid them out), or null
    /// (always before −1: no frame ends there).
    const std::complex<double>* findLowBins(std::int64_t frameEnd) const noexcept
    {
        std::size_t slot = 0;
        if (!slotOf(frameEnd, lowFrameEnds_, slot))
            return nullptr;
        return lowFrameEnds_[slot] == frameEnd ? lowBins_.data() + slot * static_cast<std::size_t>(lowValuesPerFrame())
                                               : nullptr;
    }

    /// The features of the frame ending at `frameEnd`.
    void publish(std::int64_t frameEnd, const AttenuatorFeatures& features) noexcept
    {
        std::size_t slot = 0;
        if (!slotOf(frameEnd, frameEnds_, slot))
            return;
        frameEnds_[slot] = frameEnd;
        features_[slot] = features;
    }
    /// The features of the frame ending at `frameEnd`, or null when no slot holds them.
    const AttenuatorFeatures* find(std::int64_t frameEnd) const noexcept
    {
        std::size_t slot = 0;
        if (!slotOf(frameEnd, frameEnds_, slot))
            return nullptr;
        return frameEnds_[slot] == frameEnd ? &features_[slot] : nullptr;
    }
    /// Marks the slot of `frameEnd` as holding nothing (its frame could not be shared).
    void withdraw(std::int64_t frameEnd) noexcept
    {
        std::size_t slot = 0;
        if (slotOf(frameEnd, frameEnds_, slot))
            frameEnds_[slot] = empty;
        if (slotOf(frameEnd, lowFrameEnds_, slot))
            lowFrameEnds_[slot] = empty;
    }

private:
    // No frame ends here (the attenuator's silent priming frame ends at −1, so −1 cannot mark a
    // free slot).
    static constexpr std::int64_t empty = std::numeric_limits<std::int64_t>::min();

    /// The slot of `ends`' ring (one entry per slot) that the frame ending at `frameEnd` takes; false
    /// for a ring not prepared and for frames before the priming frame, which no slot holds.
    bool slotOf(std::int64_t frameEnd, const std::vector<std::int64_t>& ends, std::size_t& slot) const noexcept
    {
        if (ends.empty() || frameEnd < -1)
            return false;
        slot = static_cast<std::size_t>(static_cast<std::uint64_t>((frameEnd + 1) / hop_) % ends.size());
        return true;
    }

    int hop_ = 1;
    int slotCount_ = 1;
    std::vector<AttenuatorFeatures> features_;
    std::vector<std::int64_t> frameEnds_;
    int frameSize_ = 0;
    int lowBinCount_ = 0;
    int lowSlotCount_ = 0;
    std::vector<std::complex<double>> lowBins_;
    std::vector<std::int64_t> lowFrameEnds_;
};

} // namespace zel::dsp
