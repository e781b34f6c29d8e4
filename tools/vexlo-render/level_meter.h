#pragma once
// The before/after figures of a render: peak and RMS, the level of the quietest 10 % of 50 ms
// windows (the noise floor between phrases), and the energy below 40 Hz (rumble, pops) and from
// 5 to 9 kHz (sibilance), all in dB relative to full scale. Streaming: frames are added as they
// pass, so a file of any length is measured in one pass.

#include "dsp/biquad.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zel::render {

struct LevelSummary {
    // Each figure is nothing when it does not exist (silence has no level in dB).
    std::optional<double> peakDb;
    std::optional<double> rmsDb;
    std::optional<double> quietestTenthDb;
    std::optional<double> below40HzDb;
    std::optional<double> band5To9kHzDb; ///< nothing when 9 kHz lies above the file's band
};

class LevelMeter {
public:
    LevelMeter(double sampleRate, std::int32_t channelCount);

    /// `frames` interleaved frames of `channelCount` samples; non-finite samples count as 0.
    template <typename Sample>
    void add(const Sample* interleaved, std::int64_t frames);

    LevelSummary summary() const;

private:
    struct ChannelFilters {
        dsp::BiquadSection low[2];  // 4th-order Butterworth low-pass at 40 Hz
        dsp::BiquadSection band[4]; // 4th-order Butterworth high-pass at 5 kHz, then low-pass at 9 kHz
    };

    std::int32_t channelCount_;
    bool bandExists_;
    std::int64_t windowFrames_;
    std::vector<ChannelFilters> filters_;
    double peak_ = 0.0;
    double sumSquares_ = 0.0;
    double lowSquares_ = 0.0;
    double bandSquares_ = 0.0;
    std::int64_t frames_ = 0;
    double windowSquares_ = 0.0;
    std::int64_t windowFill_ = 0;
    std::vector<double> windowPowers_; // mean square per full window, averaged over channels
};

} // namespace zel::render
