#pragma once
// Parameter ids as the host sees them. The editor-side KnobClient selects with "which"
// (0 amount, 1 bypass); id = which ^ 1.

#include <cstdint>

namespace zel::oneknob {

inline constexpr std::uint32_t bypassParamId = 0;
inline constexpr std::uint32_t amountParamId = 1;

} // namespace zel::oneknob
