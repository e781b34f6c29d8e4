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
// Silence (levels at or below −100 dB) teaches nothing; the voiced level decays no lower than
// −105 dB (the decision recursions themselves are in the level kernels).
constexpr double silenceDb = -100.0;
constexpr double voicedFloorPower = 3.1622776601683794e-11; // 10^(−105/10)
// The voiced ceiling stays 18 dB above the noise floor, so the threshold keeps its 9 dB of room.
constexpr double ceilingAboveNoiseDb = 18.0;

double decibels(double power) noexcept
{
    return power <= simd::floorPower ? simd::floorDb : 10.0 * fastmath::log10(power);
}

} // namespace

void ExpanderDetector::prepare(double sampleRateHz)
{
    requireSampleRate(sampleRateHz, stageRates, "expander detector: sample rate outside 8..192 kHz");
    levels_ = &simd::levelKernels(simd::bestVectorPath());
    correlationFft_.prepare(correlationSize);
    lagTransform_.prepare(correlationSize);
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
    voicedDecayFactor_ = std::pow(10.0, -voicedDecayDb_ / 10.0);
    noiseRiseFactor_ = 1.0 / (0.45 * fs);
    noiseFallFactor_ = 1.0 / (0.08 * fs);
    slowLevelFactor_ = onePoleFactor(0.05, fs);
    attenuationFallFactor_ = onePoleFactor(0.0005, fs);
    attenuationRiseFactor_ = onePoleFactor(0.045, fs);
    reset();
}

void ExpanderDetector::reset() noexcept
{
    history_.fill(DoublePair{});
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
    voicedPower_ = 0.0;
    voicedPowerCurrent_ = false;
    noiseFloorDb_ = -100.0;
    voicedValid_ = false;
    noiseValid_ = false;
    periodicity_ = 0.0;
    voicing_ = 0.0;
    levelDb_ = simd::floorDb;
    thresholdDb_ = -100.0;
    expanderAttenuation = 0.0;
}

namespace {

// kneeReductionDb, inlined into the decision loops.
[[gnu::always_inline]] inline double kneeReduction(double belowThresholdDb) noexcept
{
    const double x = belowThresholdDb;
    double y = x;
    if (x <= -3.0)
        y = 0.0;
    else if (x < 3.0)
        y = (x + 3.0) * (x + 3.0) / 12.0; // meets 0 and x with matching slopes at ±3 dB
    return std::min(3.0 * y, maxReductionDb);
}

} // namespace

double ExpanderDetector::kneeReductionDb(double belowThresholdDb) noexcept { return kneeReduction(belowThresholdDb); }

void ExpanderDetector::process(const float* left, const float* right, int count, double* reductions) noexcept
{
    for (int i = 0; i < count;) {
        // A piece ends at the latest with the sample that completes an analysis interval: that
        // sample's decision already sees the periodicity of the history it completes.
        const int piece = std::min({count - i, analysisInterval_ - analysisCounter_, pieceSamples});
        followInput(left + i, right + i, piece);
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
    // The 3 ms power (the larger channel's), the 50 ms power and the anti-aliased history,
    // decimated to about 8 kHz, in the level kernels.
    simd::LevelFollowers followers{{power_[0], power_[1]}, {lowPass_[0], lowPass_[1]}, slowLevel_, decimationPhase_};
    const simd::LevelFollowRun run{count,       powerFactor_,       lowPassFactor_,         slowLevelFactor_,
                                   decimation_, piecePower_.data(), pieceSlowPower_.data(), pieceHistory_.data()};
    int decimated = 0;
    // Samples the rumble filter gives are finite and far within ±1e12: read as they are then.
    if (levels_->allWithin(left, right, count, runs::inputLimitFloat)) {
        decimated = levels_->followFloats(followers, left, right, run);
    } else {
        for (int j = 0; j < count; ++j) {
            const auto k = static_cast<std::size_t>(j);
            pieceInput_[0][k] = sanitisedSample(static_cast<double>(left[j]));
            pieceInput_[1][k] = sanitisedSample(static_cast<double>(right[j]));
        }
        decimated = levels_->followDoubles(followers, pieceInput_[0].data(), pieceInput_[1].data(), run);
    }
    for (int d = 0; d < decimated; ++d) {
        const DoublePair cell = loadPair(pieceHistory_.data() + 2 * d);
        history_[static_cast<std::size_t>(historyIndex_)] = cell;
        history_[static_cast<std::size_t>(historyIndex_ + historyLength)] = cell;
        historyIndex_ = historyIndex_ + 1 == historyLength ? 0 : historyIndex_ + 1;
    }
    historyFill_ = std::min(historyFill_ + decimated, historyLength);
    power_ = {followers.power[0], followers.power[1]};
    lowPass_ = {followers.lowPass[0], followers.lowPass[1]};
    slowLevel_ = followers.slow;
    decimationPhase_ = followers.phase;
}

void ExpanderDetector::decide(int from, int count, double* reductions) noexcept
{
    if (count <= 0)
        return;
    const double u = smoothstep((periodicity_ - 0.6) / 0.23);
    // The voicing holds for the whole range: one loop compiled for each case.
    const bool voiced = u > voicedAbove;
    const bool unvoiced = periodicity_ < unvoicedBelow;
    if (voiced && voicedValid_) {
        decideVoiced(from, count, u, reductions);
        return;
    }
    levels_->decibels(piecePower_.data() + from, count, pieceLevelDb_.data() + from);
    voicedPowerCurrent_ = false;
    // Once both levels are valid they stay so (up to a reset): the most common case, compiled
    // without their tests.
    const bool settled = voicedValid_ && noiseValid_;
    if (!voiced)
        levels_->transientCandidates(pieceLevelDb_.data() + from, piecePower_.data() + from,
                                     pieceSlowPower_.data() + from, count, pieceMaybeTransient_.data() + from);
    // The recursions, in the level kernels (built for the path's instruction set), leave each
    // sample's threshold and reduction factor in the piece buffers.
    simd::DetectorDecisions state{voicedLevelDb_, noiseFloorDb_,     voicedValid_, noiseValid_,
                                  holdSamples_,   candidateSamples_, levelDb_,     thresholdDb_};
    const auto at = static_cast<std::size_t>(from);
    const simd::DetectorDecisionRun run{count,
                                        voiced,
                                        unvoiced,
                                        settled,
                                        1.0 - u,
                                        voicedDecayDb_,
                                        noiseFallFactor_,
                                        noiseRiseFactor_,
                                        candidateLimit_,
                                        candidateDelay_,
                                        shortHold_,
                                        longHold_,
                                        pieceLevelDb_.data() + at,
                                        pieceSlowPower_.data() + at,
                                        pieceMaybeTransient_.data() + at,
                                        pieceThresholdDb_.data() + at,
                                        pieceOpen_.data() + at};
    levels_->detectorDecisions(state, run);
    voicedLevelDb_ = state.voicedLevel;
    noiseFloorDb_ = state.noiseFloor;
    voicedValid_ = state.voicedValid;
    noiseValid_ = state.noiseValid;
    holdSamples_ = state.hold;
    candidateSamples_ = state.candidates;
    voicing_ = u;
    levelDb_ = state.level;
    thresholdDb_ = state.threshold;
    // The reductions of the run from its thresholds, levels and open samples, four at a time.
    levels_->expanderReductions(pieceOpen_.data() + from, pieceThresholdDb_.data() + from, pieceLevelDb_.data() + from,
                                count, reductions + from);
}

void ExpanderDetector::decideVoiced(int from, int count, double u, double* reductions) noexcept
{
    // Voiced sound starts the short hold at every sample, so every reduction is 0, no sound is a
    // noise candidate and the noise floor rests: only the voiced level moves. It follows the
    // powers as the decision recursions follow their levels (max(ℓ − 3 dB/s, max(level, −105 dB)) becomes
    // max(p·10^(−0.3/fs), max(power, 10^−10.5))), so that only the last sample's level is taken
    // in dB.
    double voicedPower = voicedPowerCurrent_ ? voicedPower_ : fastmath::pow10(0.1 * voicedLevelDb_);
    voicedPower = levels_->voicedPowers(voicedPower, piecePower_.data() + from, count, voicedDecayFactor_,
                                        voicedFloorPower, reductions + from);
    voicedPower_ = voicedPower;
    voicedPowerCurrent_ = true;
    voicedLevelDb_ = decibels(voicedPower);
    double ceilingDb = voicedLevelDb_;
    if (noiseValid_ && ceilingDb < noiseFloorDb_ + ceilingAboveNoiseDb)
        ceilingDb = noiseFloorDb_ + ceilingAboveNoiseDb;
    const double fromNoise = noiseValid_ ? noiseFloorDb_ + 9.0 : silenceDb;
    thresholdDb_ = std::min(std::max(fromNoise, ceilingDb - 12.0), ceilingDb - 9.0);
    // Each sample takes one off the hold and raises it to the short hold again.
    holdSamples_ = std::max(holdSamples_ - count, shortHold_);
    candidateSamples_ = 0;
    voicing_ = u;
    levelDb_ = decibels(piecePower_[static_cast<std::size_t>(from + count - 1)]);
}

void ExpanderDetector::updatePeriodicity() noexcept
{
    // Before the first prepare there is no transform (and, the smoothing stopped, the history is
    // silent: the periodicity stays 0).
    if (historyFill_ < historyLength || correlation_.empty())
        return;
    // Both channels at once, as the lanes of vectors (left, right): each lane computes what one
    // channel alone would.
    constexpr int n = historyLength;
    auto* z = reinterpret_cast<double*>(correlation_.data()); // (left, right) per cell
    // The histories in time order less their means; prefix sums of d² give the energy of any
    // window in O(1): energy[k] = Σ d[0..k−1]².
    std::array<DoublePair, historyLength + 1> energy;
    auto* energies = reinterpret_cast<double*>(energy.data());
    levels_->centreHistory(reinterpret_cast<const double*>(history_.data()), n, historyIndex_, z, energies);
    const DoublePair total = energy[n];
    const bool silent[2] = {total[0] < 1e-18, total[1] < 1e-18};
    double best = 0.0;
    if (!(silent[0] && silent[1])) {
        // Both channels' lag products Σ d[i]·d[i + τ] from one transform each way: the histories
        // zero-padded to 512 (no lag up to 192 wraps), packed as left + i·right; their powers
        // |XL|², |XR|² transformed back give the left sums in the real part and the right ones in
        // the imaginary part.
        // The frame's cells from n on are zero from prepare on: the spectrum goes into a buffer of
        // its own, and the lag products written back are the lags read below (fewer than n). The
        // transform leaves those zeros out.
        correlationFft_.forwardOfLeading(correlation_.data(), spectrum_.data(), n);
        lagTransform_.lagProducts(spectrum_.data(), correlation_.data(), std::min(longestLag_ + 3, n));

        // The highest positive local maximum of the normalised autocorrelation over the
        // overlapping part between the shortest and the longest lag (r itself from τ0 − 1 to τ1 + 1).
        const int lowLag = std::max(firstLag_ - 1, 1);
        const int highLag = std::min(longestLag_ + 1, n - 1);
        const int searchFrom = std::max(shortestLag_, lowLag + 1);
        const int searchTo = std::min(longestLag_, highLag - 1);
        best = levels_->highestPeak(z, energies, n, lowLag, highLag, searchFrom, searchTo, silent[0], silent[1]);
    }
    periodicity_ = best;
}

} // namespace zel::dsp
