#pragma once
// The attenuator's features of the newest analysis frames, handed from the strength governor,
// which analyses a frame as soon as its last sample is in, to the background attenuator, which
// classifies the same frame (the same samples, the same window) a little later in the same slice:
// one transform and one tonal-peak analysis per hop serve both. A few slots, reused in turn; each
// remembers which frame it holds.

#include <algorithm>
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
    }
    void reset() noexcept { std::fill(frameEnds_.begin(), frameEnds_.end(), empty); }

    /// The features of the frame ending at `frameEnd`.
    void publish(std::int64_t frameEnd, const AttenuatorFeatures& features) noexcept
    {
        if (frameEnds_.empty())
            return;
        const std::size_t slot = slotOf(frameEnd);
        frameEnds_[slot] = frameEnd;
        features_[slot] = features;
    }
    /// The features of the frame ending at `frameEnd`, or null when no slot holds them.
    const AttenuatorFeatures* find(std::int64_t frameEnd) const noexcept
    {
        if (frameEnds_.empty())
            return nullptr;
        const std::size_t slot = slotOf(frameEnd);
        return frameEnds_[slot] == frameEnd ? &features_[slot] : nullptr;
    }
    /// Marks the slot of `frameEnd` as holding nothing (its frame could not be shared).
    void withdraw(std::int64_t frameEnd) noexcept
    {
        if (!frameEnds_.empty())
            frameEnds_[slotOf(frameEnd)] = empty;
    }

private:
    // No frame ends here (the attenuator's silent priming frame ends at −1, so −1 cannot mark a
    // free slot).
    static constexpr std::int64_t empty = std::numeric_limits<std::int64_t>::min();

    std::size_t slotOf(std::int64_t frameEnd) const noexcept
    {
        return static_cast<std::size_t>(((frameEnd + 1) / hop_) % slotCount_);
    }

    int hop_ = 1;
    int slotCount_ = 1;
    std::vector<AttenuatorFeatures> features_;
    std::vector<std::int64_t> frameEnds_;
};

} // namespace zel::dsp
