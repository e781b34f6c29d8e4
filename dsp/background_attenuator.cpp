#include "dsp/background_attenuator.h"

namespace zel::dsp {

void BackgroundAttenuator::prepare(double, int) {}
void BackgroundAttenuator::reset() noexcept {}
void BackgroundAttenuator::process(const float* const*, float* const*, int, int, double, double) noexcept {}

} // namespace zel::dsp
