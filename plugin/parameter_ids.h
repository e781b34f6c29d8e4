#pragma once
// Parameter ids as the host sees them. The editor-side KnobClient selects with "which"
// (0 amount, 1 bypass); id = which ^ 1.

#include <cstdint>

namespace zel::oneknob {

inline constexpr std::uint32_t bypassParamId = 0;
inline constexpr std::uint32_t amountParamId = 1;

/// The knob's centre, shown as "Auto": the normalised amount of a new instance.
inline constexpr double autoAmount = 0.5;

/// A normalised bypass value at or above this is "On": the midpoint of the two-entry list parameter.
inline constexpr double bypassOnThreshold = 0.5;

} // namespace zel::oneknob
