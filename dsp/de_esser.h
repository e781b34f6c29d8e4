#pragma once
// The de-esser: a dynamic equaliser that lowers sibilance with two peaking cuts, at 5 kHz and
// 7.5 kHz, whose common depth follows a smoothed gain of at most 12·depth dB. Sibilance is energy
// between 3.5 and 9.5 kHz that dominates the low and mid range, is not a transient onset and is not
// part of strongly voiced sound (an autocorrelation of a decimated low band measures voicing).
// The stage adds no latency.
//
// Keeps the stage contract (dsp/stage_contract.h) over deEsserRates; all storage is inline.
// Before the first prepare, process runs its detector filters and passes the audio untouched.

#include <array>
#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/nonblocking.h"
#include "dsp/simd/lag_products.h"
#include "dsp/simd/section_bank.h"
#include "dsp/stage_contract.h"

namespace zel::dsp {

class DeEsser {
public:
    static constexpr int historyLength = 256;
    /// The rates it serves: from 22.05 kHz, where the 9.5 kHz band edge still lies below Nyquist.
    static constexpr SampleRateRange deEsserRates{22050.0, 192000.0};

    /// Designs all sections for `sampleRateHz`, then resets. Refuses a rate outside deEsserRates.
    void prepare(double sampleRateHz);

    /// Clears filter states, voicing histories, level trackers and counters; `cutGain` returns to 1.
    void reset() noexcept;

    /// Processes `count` stereo samples. `depth` 0..1 scales the deepest cut, 12·depth dB; at depth 0
    /// (or before the first prepare) the output equals the input exactly.
    void process(const float* inputLeft, const float* inputRight, float* outputLeft, float* outputRight,
                 std::int32_t count, double depth) noexcept VEXLO_NONBLOCKING;

    /// Latest voicing measure, 0..1.
    double voicing() const noexcept { return voicing_; }
    /// Smoothed linear gain of the cuts, 1 = no cut.
    double cutGain() const noexcept { return trackers_.cutGain; }
    bool sibilantDominant() const noexcept { return trackers_.sibilantDominant; }
    /// Samples left in which no cut is applied after a transient onset.
    std::int32_t transientHold() const noexcept { return trackers_.transientHold; }
    std::int32_t transientHoldLength() const noexcept { return transientHoldLength_; }
    std::int32_t decimation() const noexcept { return decimation_; }
    double sampleRate() const noexcept { return sampleRateHz_; }

private:
    // Sections (both channels in each), in order.
    enum Section : int {
        lowPass1200a, // low band: the 1200 Hz low-pass pair
        lowPass1200b,
        highPass3500a, // sibilant band: the 3.5 kHz high-pass pair, then
        highPass3500b,
        lowPass9500a, // the 9.5 kHz low-pass pair
        lowPass9500b,
        highPassAirA, // air band: the 11 kHz high-pass pair (lowered at low rates)
        highPassAirB,
        bandPass2200, // mid band for the dominance test
        cut5000,      // band-pass that shapes the 5 kHz cut
        cut7500,      // band-pass that shapes the 7.5 kHz cut
        sectionCount
    };

    struct Channel {
        std::array<double, historyLength> history{}; // decimated 0.5·mid + low, circular
    };

    /// The detector's view of one sample: the largest value of each band over both channels (the
    /// detector is linked).
    struct BandPeaks {
        double peakPower = 0.0;
        double lowMagnitude = 0.0;
        double sibilantMagnitude = 0.0;
        double sibilantSquare = 0.0;
        double airSquare = 0.0;
        double lowSquare = 0.0;
        double midSquare = 0.0;
    };

    /// Level trackers, decision flags and the cut gain: the state the sample loop works on (copied
    /// into a local for the loop and stored back after it).
    struct Trackers {
        double lowPower = 0.0;      // low band (1200 Hz low-pass) power, 4 ms
        double midPower = 0.0;      // 2.2 kHz band power, 4 ms
        double sibilantPower = 0.0; // 3.5..9.5 kHz band power, 4 ms
        double airPower = 0.0;      // above 11 kHz, 4 ms
        double fullPower4ms = 0.0;  // peak input power, 4 ms
        double fullPower30ms = 0.0; // peak input power, 30 ms
        double lowPeak = 0.0;
        double sibilantPeak = 0.0;
        double cutGain = 1.0;
        std::int32_t transientHold = 0;
        bool sibilantDominant = false;
        bool transientSeen = false;
    };

    BandPeaks analyseBands(DoublePair input, const simd::DeEsserBands& band) noexcept;
    void advanceVoicingHistory() noexcept;
    void followLevels(Trackers& t, const BandPeaks& peaks) const noexcept;
    double reductionOf(Trackers& t, double peakPower) const noexcept;
    void analyseVoicing() noexcept;
    double channelVoicing(const Channel& channel) const noexcept;

    std::array<StereoBiquadSection, sectionCount> sections_{};
    // All but the 7.5 kHz cut as a four-lane bank, run ahead over chunks of the input.
    static constexpr std::int32_t chunkSamples = 256;
    simd::DeEsserBank bank_{};
    simd::DeEsserBankRun runBank_ = simd::runDeEsserBankSse2;
    std::array<simd::DeEsserBands, chunkSamples> bands_{};
    std::array<std::array<double, chunkSamples>, 2> chunkInput_{};
    const simd::LagKernels* lags_ = &simd::lagKernels(simd::VectorPath::sse2); // the voicing sums' path
    std::array<Channel, 2> channels_{};

    double sampleRateHz_ = 48000.0;
    double powerFactor_ = 0.0;          // 4 ms: band powers and the fast full power
    double slowPowerFactor_ = 0.0;      // 30 ms: the slow full power
    double peakDecayCoefficient_ = 0.0; // 2 ms decay of the band peaks
    double attackFactor_ = 0.0;         // 1 ms, cut deepens
    double releaseFactor_ = 0.0;        // 45 ms, cut recovers

    Trackers trackers_{};
    double voicing_ = 0.0;

    std::int32_t decimation_ = 6;
    std::int32_t decimationPhase_ = 0;
    std::int32_t historyWrite_ = 0;
    std::int32_t historyFill_ = 0;
    std::int32_t voicingCountdown_ = 0;
    std::int32_t transientHoldLength_ = 144;
    bool enabled_ = false;
};

} // namespace zel::dsp
