#pragma once
// The packed transforms of the newest analysis frames, handed from the strength governor, which
// analyses a frame first, to the background attenuator, which classifies the same frame (the same
// samples, the same window) a little later in the same slice. A few slots, reused in turn; each
// remembers which frame it holds.

#include <complex>
#include <cstdint>
#include <vector>

namespace zel::dsp {

class SharedSpectra {
public:
    /// N-point frames every `hopSamples`, handed over within `maxLagSamples` of being published.
    void prepare(int frameSize, int hopSamples, int maxLagSamples)
    {
        frameSize_ = frameSize;
        hop_ = hopSamples;
        slotCount_ = maxLagSamples / hopSamples + 2;
        slots_.assign(static_cast<std::size_t>(slotCount_) * static_cast<std::size_t>(frameSize), {});
        frameEnds_.assign(static_cast<std::size_t>(slotCount_), -1);
    }
    void reset() noexcept { std::fill(frameEnds_.begin(), frameEnds_.end(), -1); }

    /// The slot for the frame ending at `frameEnd`, marked as holding it once written.
    std::complex<double>* publish(std::int64_t frameEnd) noexcept
    {
        const std::size_t slot = slotOf(frameEnd);
        frameEnds_[slot] = frameEnd;
        return slots_.data() + slot * static_cast<std::size_t>(frameSize_);
    }
    /// The transform of the frame ending at `frameEnd`, or null when no slot holds it.
    const std::complex<double>* find(std::int64_t frameEnd) const noexcept
    {
        if (slots_.empty())
            return nullptr;
        const std::size_t slot = slotOf(frameEnd);
        return frameEnds_[slot] == frameEnd ? slots_.data() + slot * static_cast<std::size_t>(frameSize_) : nullptr;
    }
    /// Marks the slot of `frameEnd` as holding nothing (its frame could not be shared).
    void withdraw(std::int64_t frameEnd) noexcept
    {
        if (!slots_.empty())
            frameEnds_[slotOf(frameEnd)] = -1;
    }

private:
    std::size_t slotOf(std::int64_t frameEnd) const noexcept
    {
        return static_cast<std::size_t>(((frameEnd + 1) / hop_) % slotCount_);
    }

    int frameSize_ = 0;
    int hop_ = 1;
    int slotCount_ = 1;
    std::vector<std::complex<double>> slots_;
    std::vector<std::int64_t> frameEnds_;
};

} // namespace zel::dsp
