#pragma once
// Facts about the engine that the plug-in shell, the renderer, the tools and the tests share.
// Each is defined here once; nothing else spells these numbers out.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace zel::dsp {

/// One rate the engine runs at, with the delay and the ring-out it reports at that rate.
struct EngineRate {
    std::int32_t sampleRateHz;
    std::int32_t latencySamples; // lround(0.01·fs) + 13·N − 1, N the spectral frame size
    std::int32_t tailSamples;    // latency + one second
};

/// The engine runs at exactly these rates and refuses every other one.
inline constexpr std::array<EngineRate, 4> engineRates{{
    {44100, 27064, 71164},
    {48000, 27103, 75103},
    {88200, 54129, 142329},
    {96000, 54207, 150207},
}};

/// The entry for `sampleRateHz` when the engine runs at exactly that rate.
constexpr std::optional<EngineRate> findEngineRate(double sampleRateHz) noexcept
{
    for (const EngineRate& rate : engineRates)
        if (sampleRateHz == static_cast<double>(rate.sampleRateHz))
            return rate;
    return std::nullopt;
}

constexpr bool isEngineRate(double sampleRateHz) noexcept { return findEngineRate(sampleRateHz).has_value(); }

/// The engine works in sub-blocks of at most this many samples, whatever the host's block size.
inline constexpr std::int32_t maxSubBlockSamples = 2048;

/// Every sample entering the engine is finite and within ±inputLimit (larger values are clamped).
inline constexpr double inputLimit = 1e12;

/// Mix, bypass and engine amount glide linearly over this time after a change.
inline constexpr double glideSeconds = 0.005;

} // namespace zel::dsp
