#include "dsp/de_esser.h"

namespace zel::dsp {

void DeEsser::prepare(double) noexcept { reset(); }
void DeEsser::reset() noexcept {}
void DeEsser::process(const float*, const float*, float*, float*, std::int32_t, double) noexcept {}
void DeEsser::analyseVoicing() noexcept {}
double DeEsser::channelVoicing(const Channel&) const noexcept { return 0.0; }

} // namespace zel::dsp
