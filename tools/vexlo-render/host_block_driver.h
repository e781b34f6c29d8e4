#pragma once
// Drives the EngineFrame the way the plug-in's process callback does: the host hands over one
// block at a time, and the plug-in's own block slicer (plugin/block_slicer.h) cuts it at the
// exact samples where automation changes the amount or the bypass state, so each slice goes to
// the frame with the values in force for it, exactly as in a host.

#include "dsp/engine_frame.h"
#include "dsp/nonblocking.h"
#include "tools/vexlo-render/automation.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::render {

class HostBlockDriver {
public:
    /// `changes` as from scheduleAutomation (sample positions at the frame's rate); `amount` is the
    /// normalised value in force at the start, `bypass` the bypass state.
    HostBlockDriver(dsp::EngineFrame& frame, std::int32_t channelCount, const std::vector<ScheduledChange>& changes,
                    double amount, bool bypass);

    /// One host block of `numSamples` samples (channel pointers, `channelCount` of each).
    void processBlock(const float* const* inputs, float* const* outputs,
                      std::int32_t numSamples) noexcept VEXLO_NONBLOCKING;
    /// The same through the frame's 64-bit path, for files whose samples a float cannot hold.
    void processBlock(const double* const* inputs, double* const* outputs,
                      std::int32_t numSamples) noexcept VEXLO_NONBLOCKING;

    /// Samples processed so far.
    std::int64_t position() const noexcept { return blockStart_; }

private:
    template <typename Sample>
    void processAny(const Sample* const* inputs, Sample* const* outputs, std::int32_t numSamples) noexcept;

    /// The changes of one parameter, in the order the host hands them over.
    struct Lane {
        std::vector<ScheduledChange> changes;
        std::size_t next = 0; ///< first change not yet handed to a block
    };

    dsp::EngineFrame& frame_;
    std::int32_t channelCount_;
    Lane bypassLane_;
    Lane amountLane_;
    std::int64_t blockStart_ = 0;
    double amount_;
    bool bypass_;
};

} // namespace zel::render
