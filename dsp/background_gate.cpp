#include "dsp/background_gate.h"

namespace zel::dsp {

void BackgroundGate::prepare(double) noexcept { reset(); }
void BackgroundGate::reset() noexcept {}
double BackgroundGate::permission(float, float) noexcept { return 1.0; }
void BackgroundGate::apply(float, float, double, double, float&, float&) noexcept {}

} // namespace zel::dsp
