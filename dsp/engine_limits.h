#pragma once
// Facts about the engine that the plug-in shell, the renderer, the tools and the tests share.
// Each is defined here once; nothing else spells these numbers out.

#include <array>
#include <cmath>
#include <cstddef>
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

/// The same rates as doubles, for code that loops over them.
inline constexpr std::array<double, engineRates.size()> engineRatesHz = [] {
    std::array<double, engineRates.size()> hz{};
    for (std::size_t i = 0; i < hz.size(); ++i)
        hz[i] = static_cast<double>(engineRates[i].sampleRateHz);
    return hz;
}();

/// The entry for `sampleRateHz` when the engine runs at exactly that rate.
constexpr std::optional<EngineRate> findEngineRate(double sampleRateHz) noexcept
{
    for (const EngineRate& rate : engineRates)
        if (sampleRateHz == static_cast<double>(rate.sampleRateHz))
            return rate;
    return std::nullopt;
}

constexpr bool isEngineRate(double sampleRateHz) noexcept { return findEngineRate(sampleRateHz).has_value(); }

namespace detail {

/// The latency the table states, from its rule for a whole rate fs: the plosive reducer's
/// lround(0.01·fs) plus the background attenuator's 13·N − 1, N the smallest power of two of at
/// least 8 and at least 0.035·fs.
constexpr std::int32_t latencyByRule(std::int32_t sampleRateHz) noexcept
{
    std::int32_t frameSize = 8;
    while (std::int64_t{frameSize} * 1000 < std::int64_t{35} * sampleRateHz)
        frameSize *= 2;
    return (sampleRateHz + 50) / 100 + 13 * frameSize - 1;
}

constexpr bool tableFollowsTheRule() noexcept
{
    for (const EngineRate& rate : engineRates)
        if (rate.latencySamples != latencyByRule(rate.sampleRateHz) ||
            rate.tailSamples != rate.latencySamples + rate.sampleRateHz)
            return false;
    return true;
}

} // namespace detail

static_assert(detail::tableFollowsTheRule(), "engineRates: latency is lround(0.01·fs) + 13N − 1, tail one second more");

/// The engine works in sub-blocks of at most this many samples, whatever the host's block size.
inline constexpr std::int32_t maxSubBlockSamples = 2048;

/// Every sample entering the engine is finite and within ±inputLimit (larger values are clamped).
inline constexpr double inputLimit = 1e12;

/// Mix, bypass and engine amount glide linearly over this time after a change.
inline constexpr double glideSeconds = 0.005;

} // namespace zel::dsp
