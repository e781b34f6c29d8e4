#include "tools/vexlo-render/host_block_driver.h"

#include "plugin/block_slicer.h"

#include <algorithm>
#include <type_traits>

namespace zel::render {
namespace {

/// The engine takes at most a stereo pair.
constexpr std::int32_t maxChannels = 2;

/// The changes of one lane that fall into one block, as the host's queue for that block holds
/// them: offsets from the block start, up to and including the block end.
class BlockQueue final : public oneknob::ChangePointReader {
public:
    BlockQueue(const std::vector<ScheduledChange>& changes, std::size_t first, std::int64_t blockStart,
               std::int32_t numSamples) noexcept
        : changes_(changes), first_(first), blockStart_(blockStart)
    {
        std::size_t end = first;
        while (end < changes.size() && changes[end].sample <= blockStart + numSamples)
            ++end;
        count_ = static_cast<std::int32_t>(end - first);
    }

    /// Changes handed over in this block.
    std::int32_t count() const noexcept { return count_; }
    oneknob::ChangePointQueue points() noexcept { return {this, count_}; }

    bool readPoint(std::int32_t index, std::int32_t& offset, double& value) noexcept override
    {
        const ScheduledChange& change = changes_[first_ + static_cast<std::size_t>(index)];
        offset = static_cast<std::int32_t>(change.sample - blockStart_);
        value = change.value;
        return true;
    }

private:
    const std::vector<ScheduledChange>& changes_;
    std::size_t first_;
    std::int64_t blockStart_;
    std::int32_t count_ = 0;
};

} // namespace

HostBlockDriver::HostBlockDriver(dsp::EngineFrame& engineFrame, std::int32_t channels,
                                 const std::vector<ScheduledChange>& changes, double startAmount, bool startBypass)
    : frame_(engineFrame), channelCount_(std::clamp(channels, 1, maxChannels)),
      amount_(std::clamp(startAmount, 0.0, 1.0)), bypass_(startBypass)
{
    // scheduleAutomation orders by sample and keeps the file's order within a sample, so each
    // lane is in the order a host's queue would hold it.
    for (const ScheduledChange& change : changes)
        (change.kind == AutomationPoint::Kind::bypass ? bypassLane_ : amountLane_).changes.push_back(change);
}

void HostBlockDriver::processBlock(const float* const* inputs, float* const* outputs, std::int32_t numSamples) noexcept
{
    processAny(inputs, outputs, numSamples);
}

void HostBlockDriver::processBlock(const double* const* inputs, double* const* outputs,
                                   std::int32_t numSamples) noexcept
{
    processAny(inputs, outputs, numSamples);
}

template <typename Sample>
void HostBlockDriver::processAny(const Sample* const* inputs, Sample* const* outputs, std::int32_t numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    BlockQueue bypassQueue(bypassLane_.changes, bypassLane_.next, blockStart_, numSamples);
    BlockQueue amountQueue(amountLane_.changes, amountLane_.next, blockStart_, numSamples);
    oneknob::BlockSlicer slicer(numSamples, bypassQueue.points(), amountQueue.points());
    slicer.start(amount_, bypass_);
    for (oneknob::BlockSlice slice; slicer.nextSlice(slice);) {
        const Sample* in[maxChannels] = {nullptr, nullptr};
        Sample* out[maxChannels] = {nullptr, nullptr};
        for (std::int32_t c = 0; c < channelCount_; ++c) {
            in[c] = inputs[c] + slice.startSample;
            out[c] = outputs[c] + slice.startSample;
        }
        if constexpr (std::is_same_v<Sample, double>)
            frame_.process64(in, out, slice.lengthSamples, slice.amount, slice.bypass);
        else
            frame_.process32(in, out, slice.lengthSamples, slice.amount, slice.bypass);
    }
    amount_ = slicer.amount();
    bypass_ = slicer.bypass();
    bypassLane_.next += static_cast<std::size_t>(bypassQueue.count());
    amountLane_.next += static_cast<std::size_t>(amountQueue.count());
    blockStart_ += numSamples;
}

} // namespace zel::render
