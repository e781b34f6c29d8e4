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
// Contract: `prepare` computes the constants, sizes every ring and may refuse; `reset` rewrites the
// state in place; `process` never allocates, locks or throws.

#include <cstdint>
#include <vector>

namespace zel::dsp {

/// Per-channel residual analyser of the plosive reducer: the double-box low-pass aligned to the
/// stage delay, cycle tracking and template prediction, the high-band ratio, the resonance fit and
/// the smoothed plosive weight.
class ResidualAnalyser {
public:
    /// Stores the coefficients and sizes the rings for `sampleRate` and the stage delay; refuses
    /// (std::invalid_argument) a rate outside 32..192 kHz or a delay other than lround(0.01·fs).
    void prepare(double sampleRate, std::int32_t delaySamples);
    /// Zeroes every ring, the per-channel state and the counter; the next call restarts the boxes.
    void reset() noexcept;

    struct Output {
        double residualLeft = 0.0;
        double residualRight = 0.0;
        double plosiveWeight = 0.0;
    };
    /// One stereo sample; `crossoverHz` (20..250, clamped by the reducer) sets the box length.
    /// Returns zeros before `prepare`.
    Output process(double left, double right, double crossoverHz) noexcept;

    std::int32_t boxLength() const noexcept { return boxLength_; }
    std::int32_t maxTemplate() const noexcept { return maxTemplate_; }
    std::int32_t holdOff() const noexcept { return holdOff_; }

private:
    struct Channel {
        std::vector<double> boxInput;    // delay + 2 (first boxLength used)
        std::vector<double> boxAverage;  // delay + 2 (first boxLength used)
        std::vector<double> lowPassDelay; // delay + 1
        std::vector<double> highBandRatio; // trunc(0.05 fs) + 1
        std::vector<double> cycleHistory; // 3 maxTemplate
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
        std::size_t lowPass = 0;      // n mod (delay + 1): where c0 goes
        std::size_t lowPassRead = 0;  // (n + boxLength) mod (delay + 1): G
        std::size_t lowPassBack1 = 0; // n − lag, n − 2·lag, n − 3·lag mod (delay + 1)
        std::size_t lowPassBack2 = 0;
        std::size_t lowPassBack3 = 0;
        std::size_t history = 0;      // n mod cycle history length
        std::size_t ratio = 0;        // n mod high-band ratio length
    };

    double processChannel(Channel& ch, double x, const RingPositions& at, double& weightOut) noexcept;
    void restartBoxes() noexcept;

    Channel channels_[2];
    double k3_ = 0.0, k120_ = 0.0, highPassCoeff_ = 0.0, k10_ = 0.0, k2_ = 0.0, k12_ = 0.0;
    double sampleRate_ = 48000.0;
    double bandHz_ = 0.0;
    std::int32_t delay_ = 0;
    std::int32_t boxLength_ = 1;
    std::int32_t maxTemplate_ = 0;
    std::int32_t holdOff_ = 0;
    std::int32_t resonanceLag_ = 1;
    std::uint64_t n_ = 0;
    // n_ modulo the box length, the low-pass delay ring, the cycle history and the ratio ring.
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

    /// Sizes the record ring and the analyser for `sampleRate` and resets. Refuses a rate outside
    /// 32..192 kHz with std::invalid_argument("Unsupported plosive sample rate") before changing
    /// anything.
    void prepare(double sampleRate);
    /// Returns to the freshly prepared state: initial silence in the records, filters for 120 Hz.
    void reset() noexcept;
    /// Processes `count` samples; writes nothing before `prepare`. Sample i is read before sample i
    /// is written, so in-place use is allowed; null channels are not allowed.
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 std::int32_t count, const Settings& settings) noexcept;
    /// Delay of the stage in samples: lround(0.01·fs), 0 before `prepare`.
    std::int32_t delay() const noexcept { return delay_; }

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

    ResidualAnalyser analyser_;
    double sampleRate_ = 48000.0;
    double crossoverHz_ = 120.0;
    std::int32_t delay_ = 0;
    std::uint64_t writeIndex_ = 0;
    Crossover crossover_[2];
    std::vector<Record> records_;
    double k2_ = 0.0, k1_ = 0.0, k100_ = 0.0;
    double limitThresholdDb_ = 1.0; // threshold zeroLevelRatio_ belongs to (none yet: thresholds are ≤ 0)
    double zeroLevelRatio_ = 0.0;
};

} // namespace zel::dsp
