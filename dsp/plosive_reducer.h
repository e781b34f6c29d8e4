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

#include <cstdint>
#include <vector>

#include "dsp/nonblocking.h"
#include "dsp/stage_contract.h"

namespace zel::dsp {

/// The rates the plosive reducer serves: from 32 kHz, with the 10 ms delay as its look-ahead.
inline constexpr SampleRateRange plosiveRates{32000.0, 192000.0};

/// Per-channel residual analyser of the plosive reducer: the double-box low-pass aligned to the
/// stage's latency, cycle tracking and template prediction, the high-band ratio, the resonance fit
/// and the smoothed plosive weight.
class ResidualAnalyser {
public:
    /// Stores the coefficients and sizes the rings for `sampleRateHz` and the stage's latency;
    /// refuses (std::invalid_argument) a rate outside plosiveRates or a latency other than
    /// lround(0.01·fs).
    void prepare(double sampleRateHz, std::int32_t stageLatencySamples);
    /// Zeroes every ring, the per-channel state and the counter; the next call restarts the boxes.
    void reset() noexcept;

    struct Output {
        double residualLeft = 0.0;
        double residualRight = 0.0;
        double plosiveWeight = 0.0;
    };
    /// One stereo sample; `crossoverHz` (20..250, clamped by the reducer) sets the box length.
    /// Returns zeros before `prepare`.
    Output process(double left, double right, double crossoverHz) noexcept VEXLO_NONBLOCKING;

    std::int32_t boxLength() const noexcept { return boxLength_; }
    std::int32_t maxTemplate() const noexcept { return maxTemplate_; }
    std::int32_t holdOff() const noexcept { return holdOff_; }

private:
    struct Channel {
        std::vector<double> boxInput;      // latency + 2 (first boxLength used)
        std::vector<double> boxAverage;    // latency + 2 (first boxLength used)
        std::vector<double> lowPassDelay;  // latency + 1
        std::vector<double> highBandRatio; // trunc(0.05 fs) + 1
        std::vector<double> cycleHistory;  // 3 maxTemplate
        std::vector<double> templateCycle; // maxTemplate
        double lowPassPowerFast = 0.0, lowPassPowerSlow = 0.0;
        double stableUntil = 0.0;
        double boxSum1 = 0.0, boxSum2 = 0.0;
        double previousG = 0.0;
        double lastCrossing = 0.0;
        double period = 0.0;
        double lastCycleLength = 0.0;
        double cycleSamples = 0.0;
        double lastCycleRms = 0.0;
        double cycleEnergy = 0.0;
        double gPowerFast = 0.0, gPowerSlow = 0.0;
        double weight = 0.0;
        double templatePhase = 0.0;
        double lockAge = 0.0;
        double hpIn1 = 0.0, hpOut1 = 0.0, hpIn2 = 0.0, hpOut2 = 0.0;
        double highBandPower = 0.0;
        double resonance = 0.0;
        std::int32_t boxFill = 0;
        std::int32_t confidence = 0;
        std::int32_t templateLength = 0;
        bool locked = false;

        void clearState() noexcept;
    };

    // Ring indices of the current sample.
    struct RingPositions {
        std::size_t box = 0;          // n mod boxLength
        std::size_t lowPass = 0;      // n mod (latency + 1): where c0 goes
        std::size_t lowPassRead = 0;  // (n + boxLength) mod (latency + 1): G
        std::size_t lowPassBack1 = 0; // n − lag, n − 2·lag, n − 3·lag mod (latency + 1)
        std::size_t lowPassBack2 = 0;
        std::size_t lowPassBack3 = 0;
        std::size_t history = 0; // n mod cycle history length
        std::size_t ratio = 0;   // n mod high-band ratio length
    };

    // The high-band ratio q of this sample and the one stored 50 ms ago.
    struct HighBandRatio {
        double now = 0.0;
        double old = 0.0;
    };

    // The raw weight l of a channel and its residual.
    struct Prediction {
        double rawWeight = 0.0;
        double residual = 0.0;
    };

    double processChannel(Channel& ch, double x, const RingPositions& at, double& weightOut) noexcept;
    double doubleBox(Channel& ch, double x, std::size_t j) noexcept;
    void followCycle(Channel& ch, double g, std::size_t historyAt) noexcept;
    HighBandRatio highBandRatio(Channel& ch, double x, std::size_t ratioAt) noexcept;
    Prediction predict(Channel& ch, double g, HighBandRatio q, std::size_t historyAt) noexcept;
    double resonanceWeight(Channel& ch, double c0, const RingPositions& at) noexcept;
    void restartBoxes() noexcept;

    Channel channels_[2];
    // One-pole coefficients exp(−1/(τ·fs)) for p = x + c·(p − x).
    double fastPowerCoefficient_ = 0.0;     // 3 ms: G power and low-pass power
    double slowPowerCoefficient_ = 0.0;     // 120 ms: the same, slow
    double highBandPowerCoefficient_ = 0.0; // 10 ms: power above 600 Hz
    double resonanceCoefficient_ = 0.0;     // 2 ms: the smoothed resonance verdict
    double weightReleaseCoefficient_ = 0.0; // 12 ms: the weight's release
    double highPassCoefficient_ = 0.0;      // exp(−2π·600/fs): the one-pole high-passes at 600 Hz
    double sampleRateHz_ = 48000.0;
    double boxCrossoverHz_ = 0.0; // the crossover the boxes are set up for; 0 restarts them
    std::int32_t latencySamples_ = 0;
    std::int32_t boxLength_ = 1;
    std::int32_t maxTemplate_ = 0;
    std::int32_t holdOff_ = 0;
    std::int32_t resonanceLag_ = 1;
    std::uint64_t sampleCount_ = 0; // n
    // n modulo the box length, the low-pass delay ring, the cycle history and the ratio ring.
    std::size_t boxPhase_ = 0;
    std::size_t lowPassPhase_ = 0;
    std::size_t historyPhase_ = 0;
    std::size_t ratioPhase_ = 0;
};

class PlosiveReducer {
public:
    struct Settings {
        double amount = 0.5;        // 0..1
        double thresholdDb = -24.0; // clamped to −48..0, rounded to 0.1 dB
        double crossoverHz = 120.0; // clamped to 20..250
    };

    /// Sizes the record ring and the analyser for `sampleRateHz` and resets. Refuses a rate outside
    /// plosiveRates with std::invalid_argument("Unsupported plosive sample rate").
    void prepare(double sampleRateHz);
    /// Returns to the freshly prepared state: initial silence in the records, filters for 120 Hz.
    void reset() noexcept;
    /// Processes `count` samples.
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, std::int32_t count,
                 const Settings& settings) noexcept VEXLO_NONBLOCKING;
    /// Delay of the stage in samples: lround(0.01·fs), 0 before `prepare`.
    std::int32_t latencySamples() const noexcept { return latencySamples_; }

    const ResidualAnalyser& analyser() const noexcept { return analyser_; }
    /// `lowGain` and `plosiveWeight` of the newest record (1 and 0 before any processing).
    double lowGain() const noexcept;
    double plosiveWeight() const noexcept;

private:
    struct Record {
        double inputLeft = 0.0, inputRight = 0.0;
        double residualLeft = 0.0, residualRight = 0.0;
        double lowGain = 1.0;
        double plosiveWeight = 0.0;
    };
    struct Crossover {
        // First-order low-pass y = b(x + x₋₁) − a1·y₋₁.
        double b = 0.0, a1 = 0.0, lastIn = 0.0, lastOut = 0.0;
        // Second-order low-pass, Q = 1, transposed direct form II.
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, c1 = 0.0, c2 = 0.0, s1 = 0.0, s2 = 0.0;
        double fullPower = 0.0, lowPower = 0.0, level = 0.0;
    };

    void designCrossover(double crossoverHz) noexcept;
    double lowBandGainDb(Crossover& c, double x, double thresholdDb) noexcept;

    ResidualAnalyser analyser_;
    double sampleRateHz_ = 48000.0;
    double crossoverHz_ = 120.0;
    std::int32_t latencySamples_ = 0;
    std::uint64_t writeIndex_ = 0;
    Crossover crossover_[2];
    std::vector<Record> records_;
    // One-pole coefficients exp(−1/(τ·fs)) of the crossover detector.
    double powerCoefficient_ = 0.0;        // 2 ms: full and low band power
    double levelAttackCoefficient_ = 0.0;  // 1 ms: the level rises
    double levelReleaseCoefficient_ = 0.0; // 100 ms: the level falls
    double limitThresholdDb_ = 1.0;        // threshold zeroLevelRatio_ belongs to (none yet: thresholds are ≤ 0)
    double zeroLevelRatio_ = 0.0;
};

} // namespace zel::dsp
