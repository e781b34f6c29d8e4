#pragma once
// Drives the EngineFrame the way the plug-in's process callback does: the host hands over one
// block at a time; the block is cut into slices at the exact samples where automation changes the
// amount or the bypass state, and each slice goes to the frame with the values in force for it.
// At one sample the bypass change is taken before the amount change; both apply to the slice that
// starts there.

#include "dsp/engine_frame.h"
#include "tools/vexlo-render/automation.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::render {

class HostBlockDriver {
public:
    /// `changes` as from scheduleAutomation (sample positions at the frame's rate); `amount` is the
    /// normalised value in force at the start, `bypass` the bypass state.
    HostBlockDriver(dsp::EngineFrame& frame, std::int32_t channelCount, std::vector<ScheduledChange> changes,
                    double amount, bool bypass);

    /// One host block of `numSamples` samples (channel pointers, `channelCount` of each).
    void processBlock(const float* const* inputs, float* const* outputs, std::int32_t numSamples) noexcept;

    /// Samples processed so far.
    std::int64_t position() const noexcept { return blockStart; }

private:
    dsp::EngineFrame& frame;
    std::int32_t channelCount;
    std::vector<ScheduledChange> changes;
    std::size_t nextChange = 0;
    std::int64_t blockStart = 0;
    double amount;
    bool bypass;
};

} // namespace zel::render
