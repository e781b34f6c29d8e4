#pragma once
// Synthetic material and a host-like driver for the engine frame tests: fixed-seed noise, voice-like
// bursts, and a renderer that cuts a signal into host blocks and, inside them, at automation points.

#include "dsp/engine_frame.h"
#include "tests/dsp/noise_source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zel::dsp::signals {

inline std::vector<double> whiteNoise(std::size_t length, double amplitude, std::uint64_t seed)
{
    Noise noise(seed);
    std::vector<double> out(length);
    for (auto& x : out)
        x = amplitude * noise.next();
    return out;
}

/// A voiced burst: a glottal-like harmonic series on a gently wandering pitch, with falling
/// harmonic levels and two formant-like lifts, under a raised-cosine envelope of `edgeSeconds`.
inline void addVoicedBurst(std::vector<double>& signal, double sampleRate, std::size_t start, std::size_t length,
                           double peak, double pitchHz, double edgeSeconds = 0.03)
{
    const auto edge = static_cast<std::size_t>(edgeSeconds * sampleRate);
    double phase = 0.0;
    // Normalise the harmonic sum so that `peak` is roughly the crest of the steady part.
    double norm = 0.0;
    for (int h = 1; h <= 30; ++h)
        norm += 1.0 / h;
    for (std::size_t i = 0; i < length && start + i < signal.size(); ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double f0 = pitchHz * (1.0 + 0.04 * std::sin(2.0 * std::numbers::pi * 3.0 * t));
        phase += 2.0 * std::numbers::pi * f0 / sampleRate;
        double v = 0.0;
        for (int h = 1; h <= 30; ++h) {
            const double f = f0 * h;
            if (f > 0.45 * sampleRate)
                break;
            const double formant = 1.0 + 2.0 * std::exp(-std::pow((f - 700.0) / 250.0, 2.0)) +
                                   1.2 * std::exp(-std::pow((f - 1800.0) / 400.0, 2.0));
            v += formant / h * std::sin(h * phase);
        }
        double envelope = 1.0;
        if (i < edge)
            envelope = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(edge));
        else if (length - i <= edge)
            envelope =
                0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(length - i) / static_cast<double>(edge));
        signal[start + i] += peak * envelope * v / norm;
    }
}

/// One automation point: from `position` on, the knob reads `amount` and bypass `bypass`.
struct Automation {
    std::int64_t position;
    double amount;
    bool bypass;
};

/// Feeds `input` (one vector per channel) to the frame in host blocks whose sizes cycle through
/// `blockSizes`, cutting each block further at automation points as the process callback does.
/// Returns one output vector per channel, in the sample type of the call.
template <typename Sample>
std::vector<std::vector<Sample>> render(EngineFrame& frame, const std::vector<std::vector<Sample>>& input,
                                        const std::vector<std::int32_t>& blockSizes,
                                        const std::vector<Automation>& automation)
{
    const std::size_t channels = input.size();
    const auto length = static_cast<std::int64_t>(input[0].size());
    std::vector<std::vector<Sample>> output(channels, std::vector<Sample>(input[0].size(), Sample(0)));
    std::vector<const Sample*> in(channels);
    std::vector<Sample*> out(channels);
    double amount = 0.5;
    bool bypass = false;
    std::size_t nextPoint = 0;
    std::size_t nextBlock = 0;
    for (std::int64_t blockStart = 0; blockStart < length;) {
        const std::int64_t blockEnd = std::min<std::int64_t>(length, blockStart + blockSizes[nextBlock]);
        nextBlock = (nextBlock + 1) % blockSizes.size();
        for (std::int64_t p = blockStart; p < blockEnd;) {
            while (nextPoint < automation.size() && automation[nextPoint].position <= p) {
                amount = automation[nextPoint].amount;
                bypass = automation[nextPoint].bypass;
                ++nextPoint;
            }
            std::int64_t sliceEnd = blockEnd;
            if (nextPoint < automation.size())
                sliceEnd = std::min(sliceEnd, automation[nextPoint].position);
            for (std::size_t c = 0; c < channels; ++c) {
                in[c] = input[c].data() + p;
                out[c] = output[c].data() + p;
            }
            const auto n = static_cast<std::int32_t>(sliceEnd - p);
            if constexpr (sizeof(Sample) == sizeof(float))
                frame.process32(in.data(), out.data(), n, amount, bypass);
            else
                frame.process64(in.data(), out.data(), n, amount, bypass);
            p = sliceEnd;
        }
        blockStart = blockEnd;
    }
    return output;
}

template <typename Sample>
std::vector<std::vector<Sample>> toChannels(const std::vector<double>& left, const std::vector<double>& right)
{
    std::vector<std::vector<Sample>> out(2);
    for (double x : left)
        out[0].push_back(static_cast<Sample>(x));
    for (double x : right)
        out[1].push_back(static_cast<Sample>(x));
    return out;
}

} // namespace zel::dsp::signals
