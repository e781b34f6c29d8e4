#pragma once
// Test signals for the low-band stages (rumble filter, plosive reducer).

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/svf_section.h"
#include "tests/dsp/noise_source.h"

namespace lowband {

inline constexpr double twoPi = 2.0 * std::numbers::pi;

using zel::dsp::signals::Noise;

/// A stereo pair of equal-length channels.
struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(std::size_t n = 0) : left(n), right(n) {}
    std::size_t size() const { return left.size(); }
};

/// Whole samples nearest to `seconds` at `fs`.
inline std::size_t samplesFor(double seconds, double fs) { return static_cast<std::size_t>(std::lround(seconds * fs)); }

/// Sum of harmonics of f0 with amplitudes 1/k up to `topHz`, scaled to `peak`: a buzzy, voice-like
/// periodic signal with plenty of energy above 600 Hz.
inline double harmonics(double f0, double t, double topHz, double peak)
{
    double sum = 0.0;
    for (int k = 1; k * f0 <= topHz; ++k)
        sum += std::sin(twoPi * k * f0 * t) / k;
    return peak * sum / 1.8;
}

/// White noise through a fourth-order Butterworth band-pass lowHz..highHz, RMS about `rms`.
inline std::vector<float> bandNoise(std::size_t count, double fs, double lowHz, double highHz, double rms,
                                    std::uint64_t seed)
{
    using namespace zel::dsp;
    Noise noise(seed);
    const auto lp = designButterworth(std::tan(std::numbers::pi * highHz / fs), butterworth4Damping);
    const auto hp = designButterworth(std::tan(std::numbers::pi * lowHz / fs), butterworth4Damping);
    SvfCascade<2> lowPass, highPass;
    // White noise of unit variance has power fs/2 spread over 0..fs/2; the band keeps its share.
    const double gain = rms / std::sqrt((highHz - lowHz) / (0.5 * fs));
    std::vector<float> out(count);
    for (auto& v : out)
        v = static_cast<float>(gain * highPass.highPass(hp, lowPass.lowPass(lp, noise.gaussian())));
    return out;
}

inline double rms(const float* x, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

} // namespace lowband
