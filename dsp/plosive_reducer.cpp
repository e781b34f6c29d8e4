#include "dsp/plosive_reducer.h"
#include "dsp/fast_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "dsp/dsp_helpers.h"

namespace zel::dsp {

namespace {

std::int32_t stageLatency(double fs) noexcept { return static_cast<std::int32_t>(std::lround(0.01 * fs)); }

// p = x + c·(p − x): one-pole smoothing with the coefficient c = exp(−1/(τ·fs)).
void smoothInto(double& p, double x, double coefficient) noexcept { p = x + coefficient * (p - x); }

// Linear interpolation of a circular buffer of `length` entries at position 0 ≤ pos < length; the
// second point wraps to the start.
double interpolateRing(const std::vector<double>& ring, std::int32_t length, double pos) noexcept
{
    auto i0 = static_cast<std::int32_t>(pos);
    if (i0 >= length)
        i0 = length - 1; // pos rounded up to `length` itself
    const double frac = pos - i0;
    const std::int32_t i1 = i0 + 1 < length ? i0 + 1 : 0;
    const double a = ring[static_cast<std::size_t>(i0)];
    const double b = ring[static_cast<std::size_t>(i1)];
    return a + (b - a) * frac;
}

double wrapUp(double pos, double length) noexcept
{
    while (pos < 0.0)
        pos += length;
    return pos;
}

// Cycle tracking: a cycle is consistent with the previous one when its length is within 5.5 % and
// its RMS within 18 % of it (a voiced pitch drifts less than that from cycle to cycle); a level
// within 2.5 % marks the voice as steady for the next 40 ms, long enough to capture a template.
constexpr double cycleLengthTolerance = 0.055;
constexpr double cycleRmsTolerance = 0.18;
constexpr double minimumCycleRms = 1e-7;
constexpr double steadyRmsTolerance = 0.025;
constexpr double steadySeconds = 0.04;
// A template is captured when the onset score (a residual standing out of the prediction, a rising
// level, little high band) passes this value in steady voice.
constexpr double lockScoreAbove = 0.2;
// A lock weighs at most 90 ms: a plosive burst is over by then.
constexpr double maximumLockSeconds = 0.09;
// Resonance fit: a determinant below 1.5 % of the energy of the four samples is too ill-conditioned
// to fit; a ring at 25..200 Hz that decays with 12..65 ms is a pop's.
constexpr double resonanceConditionShare = 0.015;
constexpr double resonanceLowestHz = 25.0;
constexpr double resonanceHighestHz = 200.0;
constexpr double resonanceShortestSeconds = 0.012;
constexpr double resonanceLongestSeconds = 0.065;
// A resonance counts once its smoothed verdict passes 0.97 (it held for several ms) while the low
// band's level rises (3 ms over 120 ms power, in amplitude, above 1.1).
constexpr double resonanceAbove = 0.97;
constexpr double resonanceCrestAbove = 1.1;
// A weight below this is 0, so that a lock can end.
constexpr double weightFloor = 1e-6;

} // namespace

// ---------------------------------------------------------------------------------------------
// Residual analyser

void ResidualAnalyser::Channel::clearState() noexcept
{
    for (auto* ring : {&boxInput, &boxAverage, &lowPassDelay, &highBandRatio, &cycleHistory, &templateCycle})
        std::fill(ring->begin(), ring->end(), 0.0);
    lowPassPowerFast = lowPassPowerSlow = 0.0;
    stableUntil = 0.0;
    boxSum1 = boxSum2 = 0.0;
    previousG = lastCrossing = period = lastCycleLength = cycleSamples = lastCycleRms = cycleEnergy = 0.0;
    gPowerFast = gPowerSlow = 0.0;
    weight = templatePhase = lockAge = 0.0;
    hpIn1 = hpOut1 = hpIn2 = hpOut2 = 0.0;
    highBandPower = resonance = 0.0;
    boxFill = confidence = templateLength = 0;
    locked = false;
}

void ResidualAnalyser::prepare(double sampleRateHz, std::int32_t stageLatencySamples)
{
    constexpr const char* refusal = "Adaptive plosive requires 32–192 kHz and a ten millisecond stage delay";
    requireSampleRate(sampleRateHz, plosiveRates, refusal);
    if (stageLatencySamples != stageLatency(sampleRateHz))
        throw std::invalid_argument(refusal);

    const double fs = sampleRateHz;
    const std::int32_t maxTemplate = static_cast<std::int32_t>(std::trunc(fs / 25.0)) + 8;
    const auto latency = static_cast<std::size_t>(stageLatencySamples);
    const auto ratioLength = static_cast<std::size_t>(std::trunc(0.05 * fs)) + 1;
    for (Channel& ch : channels_) {
        ch.boxInput.assign(latency + 2, 0.0);
        ch.boxAverage.assign(latency + 2, 0.0);
        ch.lowPassDelay.assign(latency + 1, 0.0);
        ch.highBandRatio.assign(ratioLength, 0.0);
        ch.cycleHistory.assign(3 * static_cast<std::size_t>(maxTemplate), 0.0);
        ch.templateCycle.assign(static_cast<std::size_t>(maxTemplate), 0.0);
    }

    sampleRateHz_ = fs;
    latencySamples_ = stageLatencySamples;
    maxTemplate_ = maxTemplate;
    fastPowerCoefficient_ = onePoleCoefficient(0.003, fs);
    slowPowerCoefficient_ = onePoleCoefficient(0.12, fs);
    highPassCoefficient_ = std::exp(-2.0 * std::numbers::pi * 600.0 / fs);
    highBandPowerCoefficient_ = onePoleCoefficient(0.01, fs);
    resonanceCoefficient_ = onePoleCoefficient(0.002, fs);
    weightReleaseCoefficient_ = onePoleCoefficient(0.012, fs);
    // Lag of the resonance fit: 2 ms, at least one sample.
    const auto lag = static_cast<std::int32_t>(std::trunc(0.002 * fs));
    resonanceLag_ = lag < 2 ? 1 : lag;
    reset();
}

void ResidualAnalyser::reset() noexcept
{
    for (Channel& ch : channels_)
        ch.clearState();
    boxCrossoverHz_ = 0.0; // the next sample restarts the boxes and the hold-off
    holdOff_ = 0;
    sampleCount_ = 0;
    boxPhase_ = lowPassPhase_ = historyPhase_ = ratioPhase_ = 0;
}

void ResidualAnalyser::restartBoxes() noexcept
{
    for (Channel& ch : channels_) {
        ch.boxFill = 0;
        ch.confidence = 0;
        ch.locked = false;
        ch.weight = 0.0;
        ch.stableUntil = 0.0;
        ch.boxSum1 = ch.boxSum2 = 0.0;
    }
    holdOff_ = static_cast<std::int32_t>(std::trunc(0.08 * sampleRateHz_)) + 1;
}

ResidualAnalyser::Output ResidualAnalyser::process(double left, double right, double crossoverHz) noexcept
{
    if (latencySamples_ == 0)
        return {}; // not prepared: no rings to work in
    if (crossoverHz != boxCrossoverHz_) {
        boxCrossoverHz_ = crossoverHz;
        // Two boxes of 0.319·fs/c samples: a triangular low-pass with its first null near 2.66·c.
        boxLength_ = static_cast<std::int32_t>(
            std::clamp(std::lround(0.319 * sampleRateHz_ / crossoverHz), 1L, static_cast<long>(latencySamples_) + 1));
        restartBoxes();
        boxPhase_ = static_cast<std::size_t>(sampleCount_ % static_cast<std::uint64_t>(boxLength_));
    }

    Output out;
    double weightLeft = 0.0;
    double weightRight = 0.0;
    // Ring positions of this sample (n modulo each ring's length), shared by both channels.
    const auto ringLength = static_cast<std::uint64_t>(latencySamples_) + 1;
    const auto box = static_cast<std::uint64_t>(boxLength_);
    RingPositions at;
    at.box = boxPhase_;
    at.lowPass = lowPassPhase_;
    // boxLength ≤ latency + 1 and 3·resonanceLag < latency + 1: one wrap at most.
    const auto wrapped = [&](std::uint64_t i) {
        return static_cast<std::size_t>(i >= ringLength ? i - ringLength : i);
    };
    at.lowPassRead = wrapped(at.lowPass + box);
    const auto d = static_cast<std::uint64_t>(resonanceLag_);
    at.lowPassBack1 = wrapped(at.lowPass + ringLength - d);
    at.lowPassBack2 = wrapped(at.lowPass + ringLength - 2 * d);
    at.lowPassBack3 = wrapped(at.lowPass + ringLength - 3 * d);
    at.history = historyPhase_;
    at.ratio = ratioPhase_;
    out.residualLeft = processChannel(channels_[0], left, at, weightLeft);
    out.residualRight = processChannel(channels_[1], right, at, weightRight);
    out.plosiveWeight = std::max({0.0, weightLeft, weightRight});

    if (holdOff_ > 0)
        --holdOff_;
    ++sampleCount_;
    const auto advance = [](std::size_t& phase, std::size_t length) { phase = phase + 1 == length ? 0 : phase + 1; };
    advance(boxPhase_, static_cast<std::size_t>(box));
    advance(lowPassPhase_, static_cast<std::size_t>(ringLength));
    advance(historyPhase_, channels_[0].cycleHistory.size());
    advance(ratioPhase_, channels_[0].highBandRatio.size());
    return out;
}

double ResidualAnalyser::processChannel(Channel& ch, double x, const RingPositions& at, double& weightOut) noexcept
{
    const double c0 = doubleBox(ch, x, at.box);

    // Alignment: the boxes delay by boxLength − 1, the ring by latency + 1 − boxLength, so G lags
    // the input by exactly the stage's latency.
    ch.lowPassDelay[at.lowPass] = c0;
    const double g = ch.lowPassDelay[at.lowPassRead];

    followCycle(ch, g, at.history);
    const HighBandRatio q = highBandRatio(ch, x, at.ratio);
    Prediction prediction = predict(ch, g, q, at.history);
    const double resonance = resonanceWeight(ch, c0, at);
    const double raw = std::max(prediction.rawWeight, resonance);

    // Weight: instant attack, 12 ms release; a lock ends when the weight has decayed to 0.
    if (raw > ch.weight)
        ch.weight = raw;
    else
        smoothInto(ch.weight, raw, weightReleaseCoefficient_);
    if (ch.weight < weightFloor)
        ch.weight = 0.0;
    if (ch.locked && ch.weight == 0.0) {
        ch.locked = false;
        ch.confidence = 0;
    }

    if (holdOff_ > 0) {
        ch.weight = 0.0;
        prediction.residual = 0.0;
    }
    ch.previousG = g;
    weightOut = ch.weight;
    return prediction.residual;
}

double ResidualAnalyser::doubleBox(Channel& ch, double x, std::size_t j) noexcept
{
    // Two moving averages of boxLength samples in series.
    const bool filling = ch.boxFill < boxLength_;
    ch.boxSum1 += x - (filling ? 0.0 : ch.boxInput[j]);
    ch.boxInput[j] = x;
    const double average1 = ch.boxSum1 / boxLength_;
    if (filling) {
        ch.boxSum2 += average1;
        ++ch.boxFill;
    } else {
        ch.boxSum2 += average1 - ch.boxAverage[j];
    }
    ch.boxAverage[j] = average1;
    return ch.boxSum2 / boxLength_;
}

void ResidualAnalyser::followCycle(Channel& ch, double g, std::size_t historyAt) noexcept
{
    const double fs = sampleRateHz_;
    const double now = static_cast<double>(sampleCount_);
    ch.cycleHistory[historyAt] = g;
    const double g2 = g * g;
    ch.cycleEnergy += g2;
    ch.cycleSamples += 1.0;
    smoothInto(ch.gPowerFast, g2, fastPowerCoefficient_);
    smoothInto(ch.gPowerSlow, g2, slowPowerCoefficient_);

    // Cycle tracking on upward zero crossings of G; consistent cycles (25–250 Hz, length and RMS
    // close to the previous cycle's) build confidence in the period.
    if (!(ch.previousG <= 0.0 && g > 0.0))
        return;
    const double t = now - g / (g - ch.previousG);
    const double cycleLength = t - ch.lastCrossing;
    ch.lastCrossing = t;
    const double rms = std::sqrt(ch.cycleEnergy / std::max(1.0, ch.cycleSamples));
    const bool consistent = fs / 250.0 < cycleLength && cycleLength < fs / 25.0 && ch.lastCycleLength > 0.0 &&
                            std::fabs(cycleLength / ch.lastCycleLength - 1.0) < cycleLengthTolerance &&
                            rms > minimumCycleRms && ch.lastCycleRms > 0.0 &&
                            std::fabs(rms / ch.lastCycleRms - 1.0) < cycleRmsTolerance;
    if (consistent) {
        ch.confidence = std::min(ch.confidence, 5) + 1;
        if (!ch.locked)
            ch.period = cycleLength;
    } else if (!ch.locked) {
        ch.confidence = std::max(ch.confidence - 1, 0);
    }
    if (std::fabs(rms / std::max(1e-12, ch.lastCycleRms) - 1.0) < steadyRmsTolerance)
        ch.stableUntil = now + steadySeconds * fs;
    ch.lastCycleLength = cycleLength;
    ch.lastCycleRms = rms;
    ch.cycleSamples = 0.0;
    ch.cycleEnergy = 0.0;
}

ResidualAnalyser::HighBandRatio ResidualAnalyser::highBandRatio(Channel& ch, double x, std::size_t ratioAt) noexcept
{
    // 10 ms power above 600 Hz (two one-pole high-passes) against the 3 ms power of G, mapped to
    // 0..1 between ratios of 0.0008 and 0.0028; a plosive burst carries little high band.
    const double h = highPassCoefficient_;
    const double y1 = h * (ch.hpOut1 + x - ch.hpIn1);
    ch.hpIn1 = x;
    const double y2 = h * (ch.hpOut2 + y1 - ch.hpIn2);
    ch.hpOut1 = y1;
    ch.hpIn2 = y1;
    ch.hpOut2 = y2;
    smoothInto(ch.highBandPower, y2 * y2, highBandPowerCoefficient_);
    HighBandRatio q;
    q.now = std::clamp((ch.highBandPower / std::max(1e-18, ch.gPowerFast) - 0.0008) / 0.002, 0.0, 1.0);
    q.old = ch.highBandRatio[ratioAt];
    ch.highBandRatio[ratioAt] = q.now;
    return q;
}

ResidualAnalyser::Prediction ResidualAnalyser::predict(Channel& ch, double g, HighBandRatio q,
                                                       std::size_t historyAt) noexcept
{
    // Prediction of the periodic part and the raw weight l.
    Prediction p{0.0, g};
    if (!(ch.confidence >= 2 && ch.period > 0.0))
        return p;
    const double fs = sampleRateHz_;
    const double now = static_cast<double>(sampleCount_);
    const auto historyLength = static_cast<std::int32_t>(ch.cycleHistory.size());
    const auto s = static_cast<std::int32_t>(historyAt);
    const double scale = std::max(1e-7, ch.lastCycleRms);
    if (!ch.locked) {
        const double histLen = historyLength;
        const double pred = interpolateRing(ch.cycleHistory, historyLength, wrapUp(s - ch.period, histLen));
        const double crest = std::sqrt(ch.gPowerFast / std::max(1e-18, ch.gPowerSlow));
        p.residual = g - pred;
        const double onset = std::clamp(std::fabs(p.residual) / scale - 0.6, 0.0, 1.0);
        const double rise = std::clamp((crest - 1.03) / 0.32, 0.0, 1.0);
        const double score = onset * rise * std::min(q.old, q.now);
        if (score > lockScoreAbove && ch.stableUntil > now) {
            // Capture the cycle before the previous one as the template of the voiced part.
            ch.locked = true;
            ch.lockAge = 0.0;
            const auto cycle = static_cast<std::int32_t>(std::ceil(ch.period));
            ch.templateLength = cycle < 2 ? 2 : std::min(cycle, maxTemplate_);
            const double step = ch.period / ch.templateLength;
            for (std::int32_t i = 0; i < ch.templateLength; ++i)
                ch.templateCycle[static_cast<std::size_t>(i)] =
                    interpolateRing(ch.cycleHistory, historyLength, wrapUp(s - 2.0 * ch.period + i * step, histLen));
            ch.templatePhase = 0.0;
        }
    }
    if (ch.locked) {
        const double v = interpolateRing(ch.templateCycle, ch.templateLength, ch.templatePhase);
        ch.templatePhase += ch.templateLength / ch.period;
        while (ch.templatePhase >= ch.templateLength)
            ch.templatePhase -= ch.templateLength;
        p.residual = g - v;
        ch.lockAge += 1.0;
        p.rawWeight = ch.lockAge > maximumLockSeconds * fs
                          ? 0.0
                          : std::clamp((std::fabs(p.residual) / scale - 0.14) / 0.6, 0.0, 1.0);
    }
    return p;
}

double ResidualAnalyser::resonanceWeight(Channel& ch, double c0, const RingPositions& at) noexcept
{
    // Fit a damped sinusoid to four samples of the undelayed low band spaced d apart; a low,
    // fast-decaying ring is the signature of a pop.
    const double fs = sampleRateHz_;
    const double c1 = ch.lowPassDelay[at.lowPassBack1];
    const double c2 = ch.lowPassDelay[at.lowPassBack2];
    const double c3 = ch.lowPassDelay[at.lowPassBack3];
    smoothInto(ch.lowPassPowerFast, c0 * c0, fastPowerCoefficient_);
    smoothInto(ch.lowPassPowerSlow, c0 * c0, slowPowerCoefficient_);
    double r = 0.0;
    const double det = c1 * c3 - c2 * c2;
    if (std::fabs(det) > resonanceConditionShare * (c0 * c0 + c1 * c1 + c2 * c2 + c3 * c3) + 1e-15) {
        const double p = (c1 * c1 - c0 * c2) / det; // −ρ², ρ the decay over d samples
        if (p < 0.0) {
            const double rho = std::sqrt(-p);
            if (rho > 0.0 && rho < 1.0) {
                const double u = (c0 * c3 - c1 * c2) / det / (2.0 * rho); // cos θ
                if (std::fabs(u) < 1.0) {
                    const double theta = std::acos(u);
                    const double frequencyHz = theta * fs / (2.0 * std::numbers::pi * resonanceLag_);
                    if (frequencyHz > resonanceLowestHz && frequencyHz < resonanceHighestHz) {
                        const double decaySeconds = -resonanceLag_ / (fs * fastmath::log(rho));
                        if (decaySeconds > resonanceShortestSeconds && decaySeconds < resonanceLongestSeconds)
                            r = 1.0;
                    }
                }
            }
        }
    }
    smoothInto(ch.resonance, r, resonanceCoefficient_);
    if (ch.confidence <= 1 && !ch.locked && ch.resonance > resonanceAbove &&
        std::sqrt(ch.lowPassPowerFast / std::max(1e-18, ch.lowPassPowerSlow)) > resonanceCrestAbove)
        return std::clamp((ch.resonance - resonanceAbove) / 0.02, 0.0, 1.0);
    return 0.0;
}

// ---------------------------------------------------------------------------------------------
// Crossover detector and output

namespace {

// The crossover detector's level sits this far above the band's level relative to the threshold,
// so that a level floored at 0 lies below the knee (which starts 1.5 dB below it) and gains 0 dB.
constexpr double levelOffsetDb = 1.6;
// The 4:1 compressor: 0.75 dB of cut per dB above the knee, with a soft knee of ±1.5 dB.
constexpr double kneeHalfWidthDb = 1.5;

} // namespace

void PlosiveReducer::prepare(double sampleRateHz)
{
    requireSampleRate(sampleRateHz, plosiveRates, "Unsupported plosive sample rate");

    // Empty records mark the stage unprepared, so a failure below leaves `process` inert.
    records_.clear();
    latencySamples_ = 0;
    const std::int32_t latency = stageLatency(sampleRateHz);
    analyser_.prepare(sampleRateHz, latency);
    std::vector<Record> records(static_cast<std::size_t>(latency) + 1);

    sampleRateHz_ = sampleRateHz;
    powerCoefficient_ = onePoleCoefficient(0.002, sampleRateHz);
    levelAttackCoefficient_ = onePoleCoefficient(0.001, sampleRateHz);
    levelReleaseCoefficient_ = onePoleCoefficient(0.1, sampleRateHz);
    records_ = std::move(records);
    latencySamples_ = latency;
    reset();
}

void PlosiveReducer::reset() noexcept
{
    if (records_.empty())
        return;
    analyser_.reset();
    writeIndex_ = 0;
    std::fill(records_.begin(), records_.end(), Record{});
    for (Crossover& c : crossover_)
        c = Crossover{};
    designCrossover(120.0);
}

void PlosiveReducer::designCrossover(double crossoverHz) noexcept
{
    crossoverHz_ = crossoverHz;
    const double r = std::tan(std::numbers::pi * crossoverHz / sampleRateHz_);
    const double w = 1.0 + r + r * r;
    for (Crossover& c : crossover_) {
        // Bilinear first-order low-pass and a Q = 1 second-order low-pass: together a third-order
        // Butterworth low-pass at the crossover.
        c.b = r / (r + 1.0);
        c.a1 = (r - 1.0) / (r + 1.0);
        c.b0 = r * r / w;
        c.b1 = 2.0 * r * r / w;
        c.b2 = r * r / w;
        c.c1 = 2.0 * (r * r - 1.0) / w;
        c.c2 = (1.0 - r + r * r) / w;
    }
}

double PlosiveReducer::lowGain() const noexcept
{
    return records_.empty()
               ? 1.0
               : records_[static_cast<std::size_t>((writeIndex_ + records_.size() - 1) % records_.size())].lowGain;
}

double PlosiveReducer::plosiveWeight() const noexcept
{
    return records_.empty() ? 0.0
                            : records_[static_cast<std::size_t>((writeIndex_ + records_.size() - 1) % records_.size())]
                                  .plosiveWeight;
}

double PlosiveReducer::lowBandGainDb(Crossover& c, double x, double thresholdDb) noexcept
{
    // Level of the band below the crossover relative to the full signal, in dB above the
    // threshold, into a 4:1 compressor with a 3 dB soft knee.
    const double first = c.b * (x + c.lastIn) - c.a1 * c.lastOut;
    c.lastIn = x;
    c.lastOut = first;
    const double low = c.b0 * first + c.s1;
    c.s1 = c.b1 * first - c.c1 * low + c.s2;
    c.s2 = c.b2 * first - c.c2 * low;

    smoothInto(c.fullPower, x * x, powerCoefficient_);
    smoothInto(c.lowPower, low * low, powerCoefficient_);
    const double ratio = std::max(1e-20, std::sqrt(std::max(c.lowPower, 0.0) / std::max(1e-6, c.fullPower)));
    const double level =
        ratio < zeroLevelRatio_ ? 0.0 : std::max(0.0, 20.0 * fastmath::log10(ratio) - thresholdDb + levelOffsetDb);
    smoothInto(c.level, level, level > c.level ? levelAttackCoefficient_ : levelReleaseCoefficient_);
    const double above = c.level - levelOffsetDb;
    if (above >= kneeHalfWidthDb)
        return -0.75 * above;
    if (above > -kneeHalfWidthDb)
        return -0.125 * (above + kneeHalfWidthDb) * (above + kneeHalfWidthDb);
    return 0.0;
}

void PlosiveReducer::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                             std::int32_t count, const Settings& settings) noexcept
{
    if (records_.empty())
        return;

    // Settings: a non-finite value reads as 0, like a non-finite sample.
    const double thresholdSetting = finiteOrZero(settings.thresholdDb);
    const double thresholdDb =
        thresholdSetting < -48.0 ? -48.0 : std::floor(std::min(thresholdSetting, 0.0) * 10.0 + 0.5) / 10.0;
    const double crossoverHz = std::clamp(finiteOrZero(settings.crossoverHz), 20.0, 250.0);
    if (crossoverHz != crossoverHz_)
        designCrossover(crossoverHz);
    const double amount = std::clamp(finiteOrZero(settings.amount), 0.0, 1.0);
    if (thresholdDb != limitThresholdDb_) {
        // Below this ratio 20·log10(ratio) − threshold + 1.6 is negative by far more than its
        // rounding error, so the level is 0 without taking the logarithm.
        limitThresholdDb_ = thresholdDb;
        zeroLevelRatio_ = std::pow(10.0, (thresholdDb - levelOffsetDb) / 20.0) * (1.0 - 1e-9);
    }

    const auto recordCount = static_cast<std::uint64_t>(records_.size());
    std::uint64_t writeIndex = writeIndex_;
    for (std::int32_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const double x[2] = {static_cast<double>(inLeft != nullptr ? finiteOrZero(inLeft[at]) : 0.0f),
                             static_cast<double>(inRight != nullptr ? finiteOrZero(inRight[at]) : 0.0f)};

        double gainDbMin = 0.0;
        for (std::size_t ch = 0; ch < 2; ++ch)
            gainDbMin = std::min(gainDbMin, lowBandGainDb(crossover_[ch], x[ch], thresholdDb));
        // 10^(dB/20) rises with dB: the smaller gain of the two channels is that of the smaller dB.
        const double gain = gainDbMin < 0.0 ? std::min(1.0, fastmath::pow10(gainDbMin / 20.0)) : 1.0;

        const ResidualAnalyser::Output analysis = analyser_.process(x[0], x[1], crossoverHz);

        const auto k = static_cast<std::size_t>(writeIndex);
        records_[k] = {x[0], x[1], analysis.residualLeft, analysis.residualRight, gain, analysis.plosiveWeight};
        // The oldest record was written `latency` samples ago; residual and weight come from the
        // newest, because G already lags the input by the latency and the weight should act ahead.
        const std::uint64_t next = writeIndex + 1 == recordCount ? 0 : writeIndex + 1;
        const Record& old = records_[static_cast<std::size_t>(next)];
        const Record& fresh = records_[k];
        double left = old.inputLeft;
        double right = old.inputRight;
        if (amount > 0.0) {
            const double cut = fresh.plosiveWeight * amount * (1.0 - old.lowGain);
            left = old.inputLeft - cut * fresh.residualLeft;
            right = old.inputRight - cut * fresh.residualRight;
        }
        if (outLeft != nullptr)
            outLeft[at] = static_cast<float>(left);
        if (outRight != nullptr)
            outRight[at] = static_cast<float>(right);
        writeIndex = next;
    }
    writeIndex_ = writeIndex;
}

} // namespace zel::dsp
