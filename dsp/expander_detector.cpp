#include "dsp/expander_detector.h"
#include "dsp/fast_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <emmintrin.h>

#include "dsp/dsp_helpers.h"
#include "dsp/sample_runs.h"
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

double decibels(double power) noexcept
{
    return power <= simd::floorPower ? simd::floorDb : 10.0 * fastmath::log10(power);
}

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
    levels_ = &simd::levelKernels(simd::bestVectorPath());
    spectral_ = &simd::spectralKernels(simd::bestVectorPath());
    correlationFft_.prepare(correlationSize, true);
    correlation_.assign(correlationSize, {});
    spectrum_.assign(correlationSize, {});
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
    levelDb_ = simd::floorDb;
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

void ExpanderDetector::process(const float* left, const float* right, int count, double* reductions) noexcept
{
    for (int i = 0; i < count;) {
        // A piece ends at the latest with the sample that completes an analysis interval: that
        // sample's decision already sees the periodicity of the history it completes.
        const int piece = std::min({count - i, analysisInterval_ - analysisCounter_, pieceSamples});
        followInput(left + i, right + i, piece);
        levels_->decibels(piecePower_.data(), piece, pieceLevelDb_.data());
        analysisCounter_ += piece;
        if (analysisCounter_ >= analysisInterval_) {
            decide(0, piece - 1, reductions + i);
            analysisCounter_ = 0;
            updatePeriodicity();
            decide(piece - 1, 1, reductions + i);
        } else {
            decide(0, piece, reductions + i);
        }
        i += piece;
    }
}

void ExpanderDetector::followInput(const float* left, const float* right, int count) noexcept
{
    // The 3 ms power (the larger channel's) and the anti-aliased history, decimated to about 8 kHz;
    // both channels as the lanes of one vector.
    DoublePair power{power_[0], power_[1]};
    DoublePair lowPass{lowPass_[0], lowPass_[1]};
    const DoublePair powerFactor = DoublePair{} + powerFactor_;
    const DoublePair lowPassFactor = DoublePair{} + lowPassFactor_;
    double slow = slowLevel_;
    // Samples the rumble filter gives are finite and far within ±1e12: read as they are then.
    const bool plain = runs::allPlain(left, count) && runs::allPlain(right, count);
    const auto follow = [&](int j) {
        const DoublePair x = plain ? DoublePair{static_cast<double>(left[j]), static_cast<double>(right[j])}
                                   : DoublePair{sanitisedSample(static_cast<double>(left[j])),
                                                sanitisedSample(static_cast<double>(right[j]))};
        power += (x * x - power) * powerFactor;
        lowPass += (x - lowPass) * lowPassFactor;
        const double p = std::max(power[1], std::max(power[0], 0.0));
        piecePower_[static_cast<std::size_t>(j)] = p;
        slow += (p - slow) * slowLevelFactor_;
        pieceSlowPower_[static_cast<std::size_t>(j)] = slow;
    };
    // In stretches up to the next decimated sample, which the history takes after the stretch's
    // last low-pass step.
    for (int j = 0; j < count;) {
        const int toHistory = std::max(1, decimation_ - decimationPhase_);
        const int stretch = std::min(toHistory, count - j);
        for (const int stop = j + stretch; j < stop; ++j)
            follow(j);
        if (stretch < toHistory) {
            decimationPhase_ += stretch;
            continue;
        }
        decimationPhase_ = 0;
        const auto index = static_cast<std::size_t>(historyIndex_);
        history_[0][index] = lowPass[0];
        history_[1][index] = lowPass[1];
        historyIndex_ = historyIndex_ + 1 == historyLength ? 0 : historyIndex_ + 1;
        historyFill_ = std::min(historyFill_ + 1, historyLength);
    }
    power_ = {power[0], power[1]};
    lowPass_ = {lowPass[0], lowPass[1]};
    slowLevel_ = slow;
}

void ExpanderDetector::decide(int from, int count, double* reductions) noexcept
{
    if (count <= 0)
        return;
    const double u = smoothstep((periodicity_ - 0.6) / 0.23);
    // The voicing holds for the whole range: one loop compiled for each case.
    const bool voiced = u > voicedAbove;
    const bool unvoiced = periodicity_ < unvoicedBelow;
    if (voiced)
        unvoiced ? decideRun<true, true>(from, count, u, reductions)
                 : decideRun<true, false>(from, count, u, reductions);
    else
        unvoiced ? decideRun<false, true>(from, count, u, reductions)
                 : decideRun<false, false>(from, count, u, reductions);
}

template <bool voiced, bool unvoiced>
void ExpanderDetector::decideRun(int from, int count, double u, double* reductions) noexcept
{
    double voicedLevel = voicedLevelDb_;
    double noiseFloor = noiseFloorDb_;
    bool voicedValid = voicedValid_;
    bool noiseValid = noiseValid_;
    int hold = holdSamples_;
    int candidates = candidateSamples_;
    double level = levelDb_;
    double threshold = thresholdDb_;
    for (int j = from; j < from + count; ++j) {
        const auto k = static_cast<std::size_t>(j);
        level = pieceLevelDb_[k];

        // Voiced level: follows voiced peaks at once and decays 3 dB per second.
        if (level > voicedFloorDb && voiced) {
            if (!voicedValid) {
                voicedValid = true;
                voicedLevel = level;
            }
            voicedLevel = std::max(voicedLevel - voicedDecayDb_, level);
        } else {
            voicedLevel = std::max(voicedLevel - voicedDecayDb_, voicedFloorDb);
        }
        double ceilingDb = voicedLevel;
        if (noiseValid && ceilingDb < noiseFloor + ceilingAboveNoiseDb)
            ceilingDb = noiseFloor + ceilingAboveNoiseDb;

        // Noise floor: learnt only from unvoiced sound well below the voiced level that lasts
        // > 80 ms; falls with an 80 ms and rises with a 450 ms time constant.
        if (unvoiced && voicedValid && level > silenceDb && level < ceilingDb - 9.0) {
            if (candidates < candidateLimit_)
                ++candidates;
            if (candidates > candidateDelay_) {
                if (!noiseValid) {
                    noiseValid = true;
                    noiseFloor = level;
                }
                noiseFloor += (level - noiseFloor) * (noiseFloor > level ? noiseFallFactor_ : noiseRiseFactor_);
            }
        } else {
            candidates = 0;
        }

        // Threshold 9 dB above the noise floor, kept 9 to 12 dB below the voiced ceiling.
        threshold = silenceDb;
        if (voicedValid) {
            const double fromNoise = noiseValid ? noiseFloor + 9.0 : silenceDb;
            threshold = std::min(std::max(fromNoise, ceilingDb - 12.0), ceilingDb - 9.0);
        }

        if (hold > 0)
            --hold;
        if (voiced || level > threshold + holdAboveThresholdDb)
            hold = std::max(hold, shortHold_);
        else if (level > silenceDb && isTransient(level, piecePower_[k], pieceSlowPower_[k]))
            hold = std::max(hold, longHold_);

        reductions[j] = !voicedValid || hold != 0 ? 0.0 : (1.0 - u) * kneeReductionDb(threshold - level);
    }
    voicedLevelDb_ = voicedLevel;
    noiseFloorDb_ = noiseFloor;
    voicedValid_ = voicedValid;
    noiseValid_ = noiseValid;
    holdSamples_ = hold;
    candidateSamples_ = candidates;
    voicing_ = u;
    levelDb_ = level;
    thresholdDb_ = threshold;
}

void ExpanderDetector::updatePeriodicity() noexcept
{
    // Before the first prepare there is no transform (and, the smoothing stopped, the history is
    // silent: the periodicity stays 0).
    if (historyFill_ < historyLength || correlation_.empty())
        return;
    // Both channels at once, as the lanes of one vector (left, right): each lane computes what
    // one channel alone would.
    constexpr int n = historyLength;
    auto* z = reinterpret_cast<double*>(correlation_.data()); // (left, right) per cell
    const auto pairAt = [&](std::size_t i) { return loadPair(z + 2 * i); };
    // Oldest first: the ring index points at the oldest value once the ring is full, so the ring
    // in time order is its cells from there to the end, then from the start up to there.
    const auto oldest = static_cast<std::size_t>(historyIndex_);
    const std::size_t pieces[2][2] = {{oldest, static_cast<std::size_t>(n)}, {0, oldest}};
    const auto cellAt = [&](std::size_t at) { return DoublePair{history_[0][at], history_[1][at]}; };
    DoublePair mean{};
    for (const auto& piece : pieces)
        for (std::size_t at = piece[0]; at < piece[1]; ++at)
            mean += cellAt(at);
    mean /= static_cast<double>(n);
    // Prefix sums of d² give the energy of any window in O(1): energy[k] = Σ d[0..k−1]².
    std::array<DoublePair, historyLength + 1> energy;
    energy[0] = DoublePair{};
    std::size_t i = 0;
    for (const auto& piece : pieces) {
        for (std::size_t at = piece[0]; at < piece[1]; ++at, ++i) {
            const DoublePair v = cellAt(at) - mean;
            storePair(z + 2 * i, v);
            energy[i + 1] = energy[i] + v * v;
        }
    }
    const DoublePair total = energy[n];
    const bool silent[2] = {total[0] < 1e-18, total[1] < 1e-18};
    double best = 0.0;
    if (!(silent[0] && silent[1])) {
        // Both channels' lag products Σ d[i]·d[i + τ] from one transform each way: the histories
        // zero-padded to 512 (no lag up to 192 wraps), packed as left + i·right; their powers
        // |XL|², |XR|² packed again and transformed back give the left sums in the real part and
        // the right ones in the imaginary part.
        // The frame's cells from n on are zero from prepare on: the spectrum goes into a buffer of
        // its own, the powers fill its lower half (the upper one mirrors it), and the inverse
        // writes back no more than the lags read below (fewer than n).
        correlationFft_.forward(correlation_.data(), spectrum_.data());
        spectral_->pairPowers(spectrum_.data(), correlationSize);
        correlationFft_.inverseOfEven(spectrum_.data(), correlation_.data(), std::min(longestLag_ + 2, n));

        // Normalised autocorrelation r(τ) over the overlapping part, τ0 − 1 .. τ1 + 1.
        const int lowLag = std::max(firstLag_ - 1, 1);
        const int highLag = std::min(longestLag_ + 1, n - 1);
        const int searchFrom = std::max(shortestLag_, lowLag + 1);
        std::array<DoublePair, 160> r; // written for every lag the search reads
        for (int lag = lowLag; lag <= highLag; ++lag) {
            const auto k = static_cast<std::size_t>(lag);
            const DoublePair product = energy[static_cast<std::size_t>(n - lag)] * (total - energy[k]);
            const DoublePair root = _mm_sqrt_pd(product);
            const DoublePair ratio = pairAt(k) / root;
            r[k] = product > 1e-30 ? ratio : DoublePair{};
        }
        // The highest positive local maximum between the shortest and the longest lag.
        const int searchTo = std::min(longestLag_, highLag - 1);
        for (std::size_t c = 0; c < 2; ++c) {
            if (silent[c])
                continue;
            for (int lag = searchFrom; lag <= searchTo; ++lag) {
                const auto k = static_cast<std::size_t>(lag);
                const double v = r[k][c];
                if (v > 0.0 && v > r[k - 1][c] && v >= r[k + 1][c])
                    best = std::max(best, v);
            }
        }
    }
    periodicity_ = best;
}

} // namespace zel::dsp
