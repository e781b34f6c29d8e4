#include "dsp/rumble_filter.h"

namespace zel::dsp {

RumbleFilter::RumbleFilter() noexcept { prepare(48000.0, 0); }

void RumbleFilter::prepare(double sampleRate, int) noexcept
{
    sampleRate_ = sampleRate;
    reset();
}

void RumbleFilter::reset() noexcept {}

void RumbleFilter::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                           int count, double) noexcept
{
    for (int i = 0; i < count; ++i) {
        if (outLeft) outLeft[i] = inLeft ? inLeft[i] : 0.0f;
        if (outRight) outRight[i] = inRight ? inRight[i] : 0.0f;
    }
}

} // namespace zel::dsp
