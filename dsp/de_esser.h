#pragma once
// The de-esser: a dynamic equaliser that lowers sibilance with two peaking cuts, at 5 kHz and
// 7.5 kHz, whose common depth follows a smoothed gain of at most 12·depth dB. Sibilance is energy
// between 3.5 and 9.5 kHz that dominates the low and mid range, is not a transient onset and is not
// part of strongly voiced sound (an autocorrelation of a decimated low band measures voicing).
// The stage adds no latency.
//
// Contract: prepare designs every section and sizes nothing (all storage is inline); reset clears the
// state in place; process never allocates and reads every non-finite input as 0.

#include <array>
#include <cstdint>

#include "dsp/biquad.h"

namespace zel::dsp {

class DeEsser {
public:
    static constexpr int historyLength = 256;

    /// Designs all sections for `sampleRateHz`; a non-finite rate or one outside 22050..192000 Hz
    /// is replaced by 48000. Then resets.
    void prepare(double sampleRateHz) noexcept;

    /// Clears filter states, voicing histories, level trackers and counters; `cutGain` returns to 1.
    void reset() noexcept;

    /// Processes `count` stereo samples. Either input may be null (read as silence), either output may
    /// be null (not written). `depth` 0..1 scales the deepest cut, 12·depth dB; at depth 0 (or before
    /// the first prepare) the output equals the input exactly.
    void process(const float* inputLeft, const float* inputRight, float* outputLeft, float* outputRight,
                 std::int32_t count, double depth) noexcept;

    /// Latest voicing measure, 0..1.
    double voicing() const noexcept { return voicing_; }
    /// Smoothed linear gain of the cuts, 1 = no cut.
    double cutGain() const noexcept { return cutGain_; }
    bool sibilantDominant() const noexcept { return sibilantDominant_; }
    /// Samples left in which no cut is applied after a transient onset.
    std::int32_t transientHold() const noexcept { return transientHold_; }
    std::int32_t transientHoldLength() const noexcept { return transientHoldLength_; }
    std::int32_t decimation() const noexcept { return decimation_; }
    double sampleRate() const noexcept { return sampleRateHz_; }

private:
    // Sections (both channels in each), in order.
    enum Section : int {
        lowPass1200a, lowPass1200b,   // low band
        highPass3500a, highPass3500b, // sibilant band, high edge first
        lowPass9500a, lowPass9500b,   // sibilant band, upper edge
        highPassAirA, highPassAirB,   // air band, 11 kHz (lowered at low rates)
        bandPass2200,                 // mid band for the dominance test
        cut5000,                      // band-pass that shapes the 5 kHz cut
        cut7500,                      // band-pass that shapes the 7.5 kHz cut
        sectionCount
    };

    struct Channel {
        std::array<double, historyLength> history{}; // decimated 0.5·mid + low, circular
    };

    void analyseVoicing() noexcept;
    double channelVoicing(const Channel& channel) const noexcept;

    std::array<StereoBiquadSection, sectionCount> sections_{};
    std::array<Channel, 2> channels_{};

    double sampleRateHz_ = 48000.0;
    double factor4ms_ = 0.0;
    double factor30ms_ = 0.0;
    double peakDecay_ = 0.0;
    double attackFactor_ = 0.0;  // 1 ms, cut deepens
    double releaseFactor_ = 0.0; // 45 ms, cut recovers

    double lowPower_ = 0.0;      // low band (1200 Hz low-pass) power, 4 ms
    double midPower_ = 0.0;      // 2.2 kHz band power, 4 ms
    double sibilantPower_ = 0.0; // 3.5..9.5 kHz band power, 4 ms
    double airPower_ = 0.0;      // above 11 kHz, 4 ms
    double fullPower4ms_ = 0.0;  // peak input power, 4 ms
    double fullPower30ms_ = 0.0; // peak input power, 30 ms
    double lowPeak_ = 0.0;
    double sibilantPeak_ = 0.0;

    double voicing_ = 0.0;
    double cutGain_ = 1.0;

    std::int32_t decimation_ = 6;
    std::int32_t decimationPhase_ = 0;
    std::int32_t historyWrite_ = 0;
    std::int32_t historyFill_ = 0;
    std::int32_t voicingCountdown_ = 0;
    std::int32_t transientHold_ = 0;
    std::int32_t transientHoldLength_ = 144;
    bool sibilantDominant_ = false;
    bool transientSeen_ = false;
    bool enabled_ = false;
};

} // namespace zel::dsp
