#pragma once
// Adaptive plosive reducer: removes the non-periodic low-frequency burst of a plosive while leaving
// periodic (voiced) low-frequency content intact. It delays the stereo signal by exactly 10 ms and
// uses that delay as look-ahead.
//
//   output = delayed input − amount · plosiveWeight · (1 − lowGain) · residual
//
// lowGain: a 4:1 soft-knee compressor gain driven by the level of the band below the crossover
//   relative to the full signal (linked stereo: the smaller channel gain).
// residual: the delayed, linear-phase low-passed input minus a prediction of its periodic part.
// plosiveWeight: 0..1, rises when the low band departs from its periodic pattern or rings like a
//   decaying low resonance (linked stereo: the larger channel weight).
//
// Keeps the stage contract (dsp/stage_contract.h) over plosiveRates. Before the first prepare,
// process writes nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/nonblocking.h"
#include "dsp/simd/plosive_kernels.h"
#include "dsp/stage_contract.h"

namespace zel::dsp {

/// The rates the plosive reducer serves: from 32 kHz, with the 10 ms delay as its look-ahead.
inline constexpr SampleRateRange plosiveRates{32000.0, 192000.0};

/// Frames of `width` doubles in one array, written block by block at `current()`, with at least
/// `historyFrames` earlier frames readable before it: the stage's rings, read at fixed lags
/// behind the newest frame. The history moves back to the start when the array is full, once every
/// few blocks, so that every lag is a plain offset.
class FrameHistory {
public:
    void prepare(std::size_t historyFrames, std::size_t width, std::size_t framesPerBlock);
    /// Every frame `value`; the next block follows the history.
    void reset(double value) noexcept;
    double* current() noexcept { return data_.data() + position_ * width_; }
    /// After a block of `frames` (at most the block size given to prepare).
    void advance(std::size_t frames) noexcept;

private:
    std::vector<double> data_;
    std::size_t historyFrames_ = 0, width_ = 1, blockFrames_ = 0, capacityFrames_ = 0, position_ = 0;
};

/// Per-channel residual analyser of the plosive reducer: the double-box low-pass aligned to the
/// stage's latency, cycle tracking and template prediction, the high-band ratio, the resonance fit
/// and the smoothed plosive weight. Works on blocks of interleaved stereo frames: the linear
/// recursions and the per-frame decisions of both channels run in the vector kernels
/// (dsp/simd/plosive_kernels.h), and each channel's state (cycles, lock, weight) follows from them
/// run by run between the zero crossings of its G.
class ResidualAnalyser {
public:
    /// Stores the coefficients and sizes the rings for `sampleRateHz` and the stage's latency;
    /// refuses (std::invalid_argument) a rate outside plosiveRates or a latency other than
    /// lround(0.01·fs).
    void prepare(double sampleRateHz, std::int32_t stageLatencySamples);
    /// Zeroes every ring, the per-channel state and the counter; the next call restarts the boxes.
    void reset() noexcept;

    /// Analyses `count` ≤ simd::plosiveBlockFrames frames of interleaved input (left, right) that
    /// follow at least latency + 1 earlier frames in memory (the input since the last reset, zero
    /// before it); `crossoverHz` (20..250, clamped by the reducer) sets the box length. Writes each
    /// frame's residual and weight of each channel, in planes of simd::plosiveBlockFrames values (left,
    /// then right); zeros before `prepare`.
    void process(const double* input, std::int32_t count, double crossoverHz, double* residual,
                 double* weights) noexcept VEXLO_NONBLOCKING;

    std::int32_t boxLength() const noexcept { return boxLength_; }
    std::int32_t maxTemplate() const noexcept { return maxTemplate_; }
    std::int32_t holdOff() const noexcept { return holdOff_; }

private:
    // What the vector kernels leave of one channel for its state: strided views of a block.
    struct BlockView;

    struct Channel {
        std::vector<double> templateCycle; // maxTemplate
        double stableUntil = 0.0;
        double lastCrossing = 0.0;
        double period = 0.0;
        double lastCycleLength = 0.0;
        double lastCycleRms = 0.0;
        double weight = 0.0;
        double lockAge = 0.0;
        std::uint64_t cycleStart = 0; // n of the first sample of the current cycle
        std::int32_t confidence = 0;
        std::int32_t templateLength = 0;
        bool locked = false;

        void clearState() noexcept;
    };

    void restartBoxes() noexcept;
    void followChannel(Channel& ch, const BlockView& view) noexcept;
    void trackCycle(Channel& ch, double g, double previousG, double energy, std::uint64_t n) noexcept;
    int followRest(Channel& ch, const BlockView& view, int begin, int end, bool hold) noexcept;
    int followPrediction(Channel& ch, const BlockView& view, int begin, int end, bool hold) noexcept;
    void captureTemplate(Channel& ch, const BlockView& view, int at) noexcept;
    int followTemplate(Channel& ch, const BlockView& view, int begin, int end, bool hold) noexcept;
    double historyAt(int channel, double pos) const noexcept;

    Channel channels_[2];
    const simd::PlosiveKernels* kernels_ = nullptr;
    simd::PlosiveAnalyserLanes lanes_;
    simd::PlosiveFitBounds bounds_;
    FrameHistory boxSums_;             // the first box's sums
    FrameHistory lowPass_;             // C, the double box output
    std::vector<double> cycleHistory_; // G of the last 3·maxTemplate frames (interleaved ring)
    // The high-band ratio's inputs (high-band power, 3 ms power of G) of the last trunc(0.05 fs) + 1
    // frames and the block: rings of ratioRingFrames_ frames.
    std::vector<double> highBandRing_, gFastRing_;
    // Per-frame results of the kernels for one block (interleaved unless noted).
    std::vector<double> energy_, resonance_;
    std::vector<double> fastPowers_;        // 3 ms powers, 2 per frame: C left, right (G's are in gFastRing_)
    std::vector<double> slowPowers_;        // 120 ms powers, 4 per frame: G left, right, C left, right
    std::vector<std::uint8_t> crossings_;   // one byte per frame, 8 bytes of padding
    double weightReleaseCoefficient_ = 0.0; // 12 ms: the weight's release
    double sampleRateHz_ = 48000.0;
    double maximumLockSamples_ = 0.0;
    double boxCrossoverHz_ = 0.0; // the crossover the boxes are set up for; 0 restarts them
    std::int32_t latencySamples_ = 0;
    std::int32_t boxLength_ = 1;
    std::int32_t fillFrames_ = 0; // samples until the restarted boxes are full
    std::int32_t maxTemplate_ = 0;
    std::int32_t holdOff_ = 0;
    std::int32_t resonanceLag_ = 1;
    std::int32_t historyLength_ = 1;
    std::int32_t ratioLength_ = 1; // the ratio's lag
    std::int32_t ratioRingFrames_ = 1;
    std::uint64_t sampleCount_ = 0; // n
    std::int32_t historyPhase_ = 0; // n mod the cycle history length
    std::int32_t ratioPhase_ = 0;   // n mod ratioRingFrames_
};

class PlosiveReducer {
public:
    struct Settings {
        double amount = 0.5;        // 0..1
        double thresholdDb = -24.0; // clamped to −48..0, rounded to 0.1 dB
        double crossoverHz = 120.0; // clamped to 20..250
    };

    /// Sizes the delay rings and the analyser for `sampleRateHz` and resets. Refuses a rate outside
    /// plosiveRates with std::invalid_argument("Unsupported plosive sample rate").
    void prepare(double sampleRateHz);
    /// Returns to the freshly prepared state: initial silence in the delay, filters for 120 Hz.
    void reset() noexcept;
    /// Processes `count` samples.
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, std::int32_t count,
                 const Settings& settings) noexcept VEXLO_NONBLOCKING;
    /// Delay of the stage in samples: lround(0.01·fs), 0 before `prepare`.
    std::int32_t latencySamples() const noexcept { return latencySamples_; }

    const ResidualAnalyser& analyser() const noexcept { return analyser_; }
    /// `lowGain` and `plosiveWeight` of the newest sample (1 and 0 before any processing).
    double lowGain() const noexcept { return newestLowGain_; }
    double plosiveWeight() const noexcept { return newestWeight_; }

private:
    void designCrossover(double crossoverHz) noexcept;

    ResidualAnalyser analyser_;
    const simd::PlosiveKernels* kernels_ = nullptr;
    simd::PlosiveCrossover crossover_;
    double sampleRateHz_ = 48000.0;
    double crossoverHz_ = 120.0;
    std::int32_t latencySamples_ = 0;
    // The sanitised input and the crossover detector's smoothed levels in dB (both interleaved) of
    // every sample, with a latency behind: the output of a sample is computed from the input and the
    // gain of the levels `latency` samples earlier.
    FrameHistory input_;
    FrameHistory lowLevelsDb_;
    std::vector<double> residual_, weights_;
    std::vector<float> spareLeft_, spareRight_; // the output of a channel the caller does not take
    double newestLowGain_ = 1.0;
    double newestWeight_ = 0.0;
};

} // namespace zel::dsp
