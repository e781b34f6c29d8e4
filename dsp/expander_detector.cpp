#include "dsp/expander_detector.h"
#include "dsp/fast_math.h"
#include "dsp/simd/lag_products.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "dsp/dsp_helpers.h"
#include "dsp/stage_contract.h"

namespace zel::dsp {

namespace {

constexpr double maxReductionDb = 36.0;
constexpr double voicedAbove = 0.45;   // voicing above which a sample counts as voiced
constexpr double unvoicedBelow = 0.45; // periodicity below which sound may teach the noise floor
// Levels at or below −100 dB are silence: they teach nothing and start no hold; the voiced level
// decays no lower than −105 dB.
constexpr double silenceDb = -100.0;
constexpr double voicedFloorDb = -105.0;
// The voiced ceiling stays 18 dB above the noise floor, so the threshold keeps its 9 dB of room.
constexpr double ceilingAboveNoiseDb = 18.0;
// Sound 3 dB above the threshold is kept, like voiced sound, for the short hold.
constexpr double holdAboveThresholdDb = 3.0;

// The floor of 1e-30 is −300 dB exactly, as the library's log10 gives it.
double decibels(double power) noexcept { return power <= 1e-30 ? -300.0 : 10.0 * fastmath::log10(power); }

// A transient: the level stands more than 4 dB above the 50 ms level. A power below
// 10^0.4·(1 − 10⁻⁶) times the slow power is short of that by far more than the rounding of the
// decibels, so the second logarithm is only taken near or above the limit.
bool isTransient(double levelDb, double power, double slowPower) noexcept
{
    constexpr double surelyBelowRatio = 2.5118864315095801 * (1.0 - 1e-6); // 10^0.4, a little less
    if (std::max(power, 1e-30) < std::max(slowPower, 1e-30) * surelyBelowRatio)
        return false;
    return levelDb - decibels(slowPower) > 4.0;
}

} // namespace

void ExpanderDetector::prepare(double sampleRateHz)
{
    requireSampleRate(sampleRateHz, stageRates, "expander detector: sample rate outside 8..192 kHz");
    lags_ = &simd::lagKernels(simd::bestVectorPath());
    const double fs = sampleRateHz;
    sampleRateHz_ = fs;
    // History decimated to about 8 kHz: enough for pitch from 65 to 650 Hz.
    decimation_ = std::max(1, static_cast<int>(std::lround(fs / 8000.0)));
    decimatedRateHz_ = fs / decimation_;
    analysisInterval_ = std::max(1, static_cast<int>(std::lround(0.005 * fs)));
    shortHold_ = std::max(1, static_cast<int>(std::lround(0.035 * fs)));
    longHold_ = std::max(1, static_cast<int>(std::lround(0.08 * fs)));
    candidateLimit_ = static_cast<int>(std::trunc(fs));
    candidateDelay_ = static_cast<int>(std::trunc(0.08 * fs));

    shortestLag_ = static_cast<int>(std::floor(decimatedRateHz_ / 650.0));
    firstLag_ = std::max(shortestLag_, 2);
    longestLag_ = std::min(static_cast<int>(std::floor(decimatedRateHz_ / 65.0)), 145);

    powerFactor_ = onePoleFactor(0.003, fs);
    lowPassFactor_ = 1.0 - std::exp(-2.0 * std::numbers::pi * 3000.0 / fs);
    voicedDecayDb_ = 3.0 / fs;
    noiseRiseFactor_ = 1.0 / (0.45 * fs);
    noiseFallFactor_ = 1.0 / (0.08 * fs);
    slowLevelFactor_ = onePoleFactor(0.05, fs);
    attenuationFallFactor_ = onePoleFactor(0.0005, fs);
    attenuationRiseFactor_ = onePoleFactor(0.045, fs);
    reset();
}

void ExpanderDetector::reset() noexcept
{
    for (auto& ring : history_)
        ring.fill(0.0);
    historyIndex_ = 0;
    historyFill_ = 0;
    decimationPhase_ = 0;
    power_.fill(0.0);
    lowPass_.fill(0.0);
    analysisCounter_ = 0;
    holdSamples_ = 0;
    candidateSamples_ = 0;
    slowLevel_ = 0.0;
    voicedLevelDb_ = -100.0;
    noiseFloorDb_ = -100.0;
    voicedValid_ = false;
    noiseValid_ = false;
    periodicity_ = 0.0;
    voicing_ = 0.0;
    levelDb_ = -300.0;
    thresholdDb_ = -100.0;
    expanderAttenuation = 0.0;
}

double ExpanderDetector::kneeReductionDb(double belowThresholdDb) noexcept
{
    const double x = belowThresholdDb;
    double y = x;
    if (x <= -3.0)
        y = 0.0;
    else if (x < 3.0)
        y = (x + 3.0) * (x + 3.0) / 12.0; // meets 0 and x with matching slopes at ±3 dB
    return std::min(3.0 * y, maxReductionDb);
}

double ExpanderDetector::process(float left, float right) noexcept
{
    const double p = followInput(left, right);
    const double level = decibels(p);
    slowLevel_ += (p - slowLevel_) * slowLevelFactor_;

    if (++analysisCounter_ >= analysisInterval_) {
        analysisCounter_ = 0;
        updatePeriodicity();
    }
    const double u = smoothstep((periodicity_ - 0.6) / 0.23);

    const double ceilingDb = followVoicedLevel(level, u);
    followNoiseFloor(level, ceilingDb);

    // Threshold 9 dB above the noise floor, kept 9 to 12 dB below the voiced ceiling.
    double threshold = silenceDb;
    if (voicedValid_) {
        const double fromNoise = noiseValid_ ? noiseFloorDb_ + 9.0 : silenceDb;
        threshold = std::min(std::max(fromNoise, ceilingDb - 12.0), ceilingDb - 9.0);
    }

    if (holdSamples_ > 0)
        --holdSamples_;
    if (u > voicedAbove || level > threshold + holdAboveThresholdDb)
        holdSamples_ = std::max(holdSamples_, shortHold_);
    else if (level > silenceDb && isTransient(level, p, slowLevel_))
        holdSamples_ = std::max(holdSamples_, longHold_);

    voicing_ = u;
    levelDb_ = level;
    thresholdDb_ = threshold;
    if (!voicedValid_ || holdSamples_ != 0)
        return 0.0;
    return (1.0 - u) * kneeReductionDb(threshold - level);
}

double ExpanderDetector::followInput(float left, float right) noexcept
{
    // The 3 ms power (the larger channel's) and the anti-aliased history, decimated to about 8 kHz.
    const double x[2] = {sanitisedSample(static_cast<double>(left)), sanitisedSample(static_cast<double>(right))};
    for (std::size_t c = 0; c < 2; ++c) {
        power_[c] += (x[c] * x[c] - power_[c]) * powerFactor_;
        lowPass_[c] += (x[c] - lowPass_[c]) * lowPassFactor_;
    }
    if (++decimationPhase_ >= decimation_) {
        decimationPhase_ = 0;
        const auto index = static_cast<std::size_t>(historyIndex_);
        history_[0][index] = lowPass_[0];
        history_[1][index] = lowPass_[1];
        historyIndex_ = historyIndex_ + 1 == historyLength ? 0 : historyIndex_ + 1;
        historyFill_ = std::min(historyFill_ + 1, historyLength);
    }
    return std::max(power_[1], std::max(power_[0], 0.0));
}

double ExpanderDetector::followVoicedLevel(double level, double u) noexcept
{
    // Voiced level: follows voiced peaks at once and decays 3 dB per second.
    if (level > voicedFloorDb && u > voicedAbove) {
        if (!voicedValid_) {
            voicedValid_ = true;
            voicedLevelDb_ = level;
        }
        voicedLevelDb_ = std::max(voicedLevelDb_ - voicedDecayDb_, level);
    } else {
        voicedLevelDb_ = std::max(voicedLevelDb_ - voicedDecayDb_, voicedFloorDb);
    }
    double ceilingDb = voicedLevelDb_;
    if (noiseValid_ && ceilingDb < noiseFloorDb_ + ceilingAboveNoiseDb)
        ceilingDb = noiseFloorDb_ + ceilingAboveNoiseDb;
    return ceilingDb;
}

void ExpanderDetector::followNoiseFloor(double level, double ceilingDb) noexcept
{
    // Noise floor: learnt only from unvoiced sound well below the voiced level that lasts > 80 ms;
    // falls with an 80 ms and rises with a 450 ms time constant.
    if (periodicity_ < unvoicedBelow && voicedValid_ && level > silenceDb && level < ceilingDb - 9.0) {
        if (candidateSamples_ < candidateLimit_)
            ++candidateSamples_;
        if (candidateSamples_ > candidateDelay_) {
            if (!noiseValid_) {
                noiseValid_ = true;
                noiseFloorDb_ = level;
            }
            noiseFloorDb_ += (level - noiseFloorDb_) * (noiseFloorDb_ > level ? noiseFallFactor_ : noiseRiseFactor_);
        }
    } else {
        candidateSamples_ = 0;
    }
}

void ExpanderDetector::updatePeriodicity() noexcept
{
    if (historyFill_ < historyLength)
        return;
    constexpr int n = historyLength;
    std::array<double, historyLength> d{};
    // Prefix sums of d² give the energy of any window in O(1): energy[k] = Σ d[0..k−1]².
    std::array<double, historyLength + 1> energy{};
    const int lowLag = std::max(firstLag_ - 1, 1);
    const int highLag = std::min(longestLag_ + 1, n - 1);
    const int searchFrom = std::max(shortestLag_, lowLag + 1);
    double best = 0.0;
    for (std::size_t c = 0; c < 2; ++c) {
        // Oldest first: the ring index points at the oldest value once the ring is full.
        std::copy(history_[c].begin() + historyIndex_, history_[c].end(), d.begin());
        std::copy(history_[c].begin(), history_[c].begin() + historyIndex_, d.end() - historyIndex_);
        double mean = 0.0;
        for (int i = 0; i < n; ++i)
            mean += d[static_cast<std::size_t>(i)];
        mean /= n;
        for (int i = 0; i < n; ++i) {
            const double v = d[static_cast<std::size_t>(i)] - mean;
            d[static_cast<std::size_t>(i)] = v;
            energy[static_cast<std::size_t>(i + 1)] = energy[static_cast<std::size_t>(i)] + v * v;
        }
        if (energy[n] < 1e-18)
            continue;

        // Normalised autocorrelation r(τ) over the overlapping part, τ0 − 1 .. τ1 + 1.
        std::array<double, 160> r{};
        std::array<double, 160> dots{};
        lags_->lagDots(d.data(), n, lowLag, highLag, dots.data());
        for (int lag = lowLag; lag <= highLag; ++lag) {
            const double dot = dots[static_cast<std::size_t>(lag)];
            const double head = energy[static_cast<std::size_t>(n - lag)];
            const double tail = energy[n] - energy[static_cast<std::size_t>(lag)];
            const double product = head * tail;
            r[static_cast<std::size_t>(lag)] = product > 1e-30 ? dot / std::sqrt(product) : 0.0;
        }
        // The highest positive local maximum between the shortest and the longest lag.
        for (int lag = searchFrom; lag <= std::min(longestLag_, highLag - 1); ++lag) {
            const double v = r[static_cast<std::size_t>(lag)];
            if (v > 0.0 && v > r[static_cast<std::size_t>(lag - 1)] && v >= r[static_cast<std::size_t>(lag + 1)])
                best = std::max(best, v);
        }
    }
    periodicity_ = best;
}

} // namespace zel::dsp
