#pragma once
// Parameter ids as the host sees them, and the editor-side selector's mapping onto them.

#include "plugin/knob_client.h"

#include <cstdint>

namespace zel::oneknob {

inline constexpr std::uint32_t bypassParamId = 0;
inline constexpr std::uint32_t amountParamId = 1;

/// The host parameter id a KnobClient selector names: amount → 1, bypass → 0.
constexpr std::uint32_t parameterIdOf(KnobParameter which) noexcept
{
    return which == KnobParameter::amount ? amountParamId : bypassParamId;
}

/// The knob's centre, shown as "Auto": the normalised amount of a new instance.
inline constexpr double autoAmount = 0.5;

/// A normalised bypass value at or above this is "On": the midpoint of the two-entry list parameter.
inline constexpr double bypassOnThreshold = 0.5;

} // namespace zel::oneknob
