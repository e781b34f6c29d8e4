#pragma once
// The one deterministic noise source of the dsp tests (xorshift64*): the same numbers on every
// platform and compiler, unlike the standard library's distributions.

#include <cmath>
#include <cstdint>
#include <numbers>

namespace zel::dsp::signals {

class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    /// Uniform in [0, 1): the top 53 bits of the next state as a double.
    double uniform()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<double>((state_ * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
    }
    /// Uniform in [−1, 1) (scaling by 2 is exact, so this is uniform() on the doubled grid).
    double next() { return 2.0 * uniform() - 1.0; }
    /// Uniform integer in [0, bound).
    std::uint64_t nextBelow(std::uint64_t bound)
    {
        return static_cast<std::uint64_t>((next() + 1.0) * 0.5 * static_cast<double>(bound)) % bound;
    }
    /// Standard normal (Box–Muller).
    double gaussian()
    {
        const double u1 = 1.0 - uniform();
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    std::uint64_t state_;
};

} // namespace zel::dsp::signals
