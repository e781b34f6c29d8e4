#pragma once
// The benchmarks' engine material: one second of voice-like sound, a harmonic series at 130 Hz in
// 0.3 s bursts every 0.5 s over low broadband noise (fixed seed, the same on every machine).

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zel::bench {

inline std::vector<float> voiceLikeSecond(double rate, std::uint64_t seed)
{
    const auto length = static_cast<std::size_t>(rate);
    std::vector<float> x(length);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    double phase = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const double noise = static_cast<double>((state * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0 - 0.5;
        const double t = static_cast<double>(i) / rate;
        const bool voiced = std::fmod(t, 0.5) < 0.3;
        phase += 2.0 * std::numbers::pi * 130.0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 20; ++h)
            v += std::sin(h * phase) / h;
        x[i] = static_cast<float>(0.01 * noise + (voiced ? 0.1 * v : 0.0));
    }
    return x;
}

} // namespace zel::bench
