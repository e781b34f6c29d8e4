#include "dsp/expander_detector.h"

namespace zel::dsp {

void ExpanderDetector::prepare(double) {}
void ExpanderDetector::reset() noexcept {}
double ExpanderDetector::process(float, float) noexcept { return 0.0; }

} // namespace zel::dsp
