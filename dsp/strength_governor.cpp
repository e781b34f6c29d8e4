#include "dsp/strength_governor.h"

namespace zel::dsp {

void StrengthGovernor::prepare(double) {}
void StrengthGovernor::reset() noexcept {}
double StrengthGovernor::process(float, float) noexcept { return 1.0; }

} // namespace zel::dsp
