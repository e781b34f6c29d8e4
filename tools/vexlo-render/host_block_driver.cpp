#include "tools/vexlo-render/host_block_driver.h"

#include <algorithm>
#include <utility>

namespace zel::render {

HostBlockDriver::HostBlockDriver(dsp::EngineFrame& engineFrame, std::int32_t channels,
                                 std::vector<ScheduledChange> scheduled, double startAmount, bool startBypass)
    : frame(engineFrame), channelCount(std::clamp(channels, 1, 2)), changes(std::move(scheduled)),
      amount(std::clamp(startAmount, 0.0, 1.0)), bypass(startBypass)
{
}

void HostBlockDriver::processBlock(const float* const* inputs, float* const* outputs, std::int32_t numSamples) noexcept
{
    if (numSamples <= 0) return;
    std::int32_t p = 0;
    for (;;) {
        const std::int64_t here = blockStart + p;
        // Changes are ordered by sample and, at one sample, bypass before amount, so taking them in
        // order is what the plug-in's two cursors do.
        while (nextChange < changes.size() && changes[nextChange].sample <= here) {
            const ScheduledChange& c = changes[nextChange++];
            if (c.kind == AutomationPoint::Kind::bypass)
                bypass = c.value >= 0.5;
            else
                amount = std::clamp(c.value, 0.0, 1.0);
        }
        if (p == numSamples) break;
        std::int32_t end = numSamples;
        if (nextChange < changes.size())
            end = static_cast<std::int32_t>(std::min<std::int64_t>(numSamples, changes[nextChange].sample - blockStart));

        const float* in[2] = {nullptr, nullptr};
        float* out[2] = {nullptr, nullptr};
        for (std::int32_t c = 0; c < channelCount; ++c) {
            const auto ci = static_cast<std::size_t>(c);
            in[ci] = inputs[ci] + p;
            out[ci] = outputs[ci] + p;
        }
        frame.process32(in, out, end - p, amount, bypass);
        p = end;
    }
    blockStart += numSamples;
}

} // namespace zel::render
