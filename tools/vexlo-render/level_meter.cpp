/*
 * Measures peak, RMS, low-frequency, 5 to 9 kHz and noise-floor levels of interleaved audio in one
 * pass. The constructor sets up one filter chain per channel, add() accumulates squares and window
 * powers, and summary() turns the totals into decibels. Filter states and the partly filled window
 * carry over between add() calls, so the audio may arrive in chunks of any size but must come in
 * order.
 */
#include "tools/vexlo-render/level_meter.h"

#include "dsp/dsp_helpers.h"

#include <algorithm>
#include <cmath>

namespace zel::render {
namespace {

/// The noise floor is the quietest tenth of windows of this length: shorter than a syllable, longer
/// than the lowest voice period.
constexpr double windowSeconds = 0.05;
/// The 5 to 9 kHz band is measured only when 9 kHz lies this far inside the file's Nyquist band.
constexpr double bandTopHz = 9000.0;
constexpr double usableBandFraction = 0.45;

// Uses a factor of 10 because the input is already a power: 0.01 gives -20 dB. The negated test
// also catches NaN, and silence yields no value instead of minus infinity.
std::optional<double> powerDb(double meanSquare)
{
    if (!(meanSquare > 0.0))
        return std::nullopt;
    return 10.0 * std::log10(meanSquare);
}

} // namespace

LevelMeter::LevelMeter(double sampleRate, std::int32_t channels)
    : channelCount_(std::max(1, channels)), bandExists_(bandTopHz < usableBandFraction * sampleRate),
      windowFrames_(std::max<std::int64_t>(1, std::llround(windowSeconds * sampleRate))),
      filters_(static_cast<std::size_t>(channelCount_))
{
    for (ChannelFilters& f : filters_) {
        for (std::size_t s = 0; s < 2; ++s) {
            const double inverseQ = dsp::butterworth4InverseQ[s];
            // Two second-order sections in series, each with its own inverse Q, form one
            // fourth-order Butterworth filter.
            f.low[s].coefficients = dsp::BiquadCoefficients::lowPass(40.0, sampleRate, inverseQ);
            if (bandExists_) {
                f.band[s].coefficients = dsp::BiquadCoefficients::highPass(5000.0, sampleRate, inverseQ);
                f.band[2 + s].coefficients = dsp::BiquadCoefficients::lowPass(bandTopHz, sampleRate, inverseQ);
            }
        }
    }
}

// `count` is in frames, one sample per channel, not in single samples.
template <typename Sample>
void LevelMeter::add(const Sample* interleaved, std::int64_t count)
{
    const auto channels = static_cast<std::size_t>(channelCount_);
    for (std::int64_t i = 0; i < count; ++i) {
        double frameSquares = 0.0;
        for (std::size_t c = 0; c < channels; ++c) {
            // Cleaned before use, because a single NaN would stay in the running sums and the
            // recursive filters from then on.
            const double x =
                dsp::finiteOrZero(static_cast<double>(interleaved[static_cast<std::size_t>(i) * channels + c]));
            ChannelFilters& f = filters_[c];
            peak_ = std::max(peak_, std::abs(x));
            frameSquares += x * x;
            const double low = f.low[1].process(f.low[0].process(x));
            lowSquares_ += low * low;
            if (bandExists_) {
                // High-pass pair first, then low-pass pair, in the slots the constructor filled.
                const double band = f.band[3].process(f.band[2].process(f.band[1].process(f.band[0].process(x))));
                bandSquares_ += band * band;
            }
        }
        sumSquares_ += frameSquares;
        windowSquares_ += frameSquares;
        // A window spans all channels: at 48000 Hz it closes after 2400 frames, and a stereo
        // window's sum is divided by 4800.
        if (++windowFill_ == windowFrames_) {
            windowPowers_.push_back(windowSquares_ / static_cast<double>(windowFrames_ * channelCount_));
            windowSquares_ = 0.0;
            windowFill_ = 0;
        }
    }
    frames_ += count;
}

// The template body lives in this source file, so other files can link only against the sample
// types instantiated here.
template void LevelMeter::add(const float*, std::int64_t);
template void LevelMeter::add(const double*, std::int64_t);

LevelSummary LevelMeter::summary() const
{
    LevelSummary s;
    if (frames_ == 0)
        return s;
    const double samples = static_cast<double>(frames_ * channelCount_);
    // Peak is an amplitude, hence the factor 20: 0.5 reads about -6 dB.
    s.peakDb = peak_ > 0.0 ? std::optional<double>(20.0 * std::log10(peak_)) : std::nullopt;
    s.rmsDb = powerDb(sumSquares_ / samples);
    s.below40HzDb = powerDb(lowSquares_ / samples);
    if (bandExists_)
        s.band5To9kHzDb = powerDb(bandSquares_ / samples);

    // The quietest tenth of the full 50 ms windows (at least one), as one mean power.
    std::vector<double> powers = windowPowers_;
    // Audio shorter than one window is judged by its partial window, divided by the frames it
    // really holds; otherwise an unfinished last window is left out.
    if (powers.empty() && windowFill_ > 0)
        powers.push_back(windowSquares_ / static_cast<double>(windowFill_ * channelCount_));
    if (!powers.empty()) {
        const std::size_t count = std::max<std::size_t>(1, powers.size() / 10);
        // Moves the `count` smallest powers to the front without a full sort; 45 windows give 4,
        // and fewer than 20 give 1. It reorders the local copy, so add() can continue after a
        // summary.
        std::nth_element(powers.begin(), powers.begin() + static_cast<std::ptrdiff_t>(count - 1), powers.end());
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i)
            sum += powers[i];
        s.quietestTenthDb = powerDb(sum / static_cast<double>(count));
    }
    return s;
}

} // namespace zel::render
