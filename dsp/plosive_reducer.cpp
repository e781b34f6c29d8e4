#include "dsp/plosive_reducer.h"

#include <cmath>
#include <stdexcept>

namespace zel::dsp {

void PlosiveReducer::prepare(double sampleRate)
{
    if (!(sampleRate >= 32000.0 && sampleRate <= 192000.0))
        throw std::invalid_argument("Unsupported plosive sample rate");
    sampleRate_ = sampleRate;
    delay_ = static_cast<std::int32_t>(std::lround(0.01 * sampleRate));
    records_.assign(static_cast<std::size_t>(delay_) + 1, Record{});
}

void PlosiveReducer::reset() noexcept {}

void PlosiveReducer::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                             std::int32_t count, const Settings&) noexcept
{
    if (records_.empty()) return;
    for (std::int32_t i = 0; i < count; ++i) {
        outLeft[i] = inLeft[i];
        outRight[i] = inRight[i];
    }
}

double PlosiveReducer::lowGain() const noexcept { return 1.0; }
double PlosiveReducer::plosiveWeight() const noexcept { return 0.0; }

} // namespace zel::dsp
