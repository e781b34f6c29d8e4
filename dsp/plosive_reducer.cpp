#include "dsp/plosive_reducer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "dsp/dsp_helpers.h"
#include "dsp/fast_math.h"

namespace zel::dsp {

namespace {

static_assert(std::endian::native == std::endian::little, "the crossing scan reads bytes in memory order");

constexpr int blockFrames = simd::plosiveBlockFrames;

std::int32_t stageLatency(double fs) noexcept { return static_cast<std::int32_t>(std::lround(0.01 * fs)); }

// Linear interpolation of a circular buffer of `length` entries `stride` apart at position
// 0 ≤ pos < length; the second point wraps to the start.
double interpolateRing(const double* ring, std::int32_t stride, std::int32_t length, double pos) noexcept
{
    auto i0 = static_cast<std::int32_t>(pos);
    if (i0 >= length)
        i0 = length - 1; // pos rounded up to `length` itself
    const double frac = pos - i0;
    const std::int32_t i1 = i0 + 1 < length ? i0 + 1 : 0;
    const double a = ring[static_cast<std::ptrdiff_t>(i0) * stride];
    const double b = ring[static_cast<std::ptrdiff_t>(i1) * stride];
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
// A lock weighs at most 90 ms: a plosive burst is over by then.
constexpr double maximumLockSeconds = 0.09;
// Resonance fit: a ring at 25..200 Hz that decays with 12..65 ms is a pop's (the fit itself and
// its conditioning are in the kernels).
constexpr double resonanceLowestHz = 25.0;
constexpr double resonanceHighestHz = 200.0;
constexpr double resonanceShortestSeconds = 0.012;
constexpr double resonanceLongestSeconds = 0.065;
// A resonance counts once its smoothed verdict passes 0.97 (it held for several ms) while the low
// band's level rises (3 ms over 120 ms power, in amplitude, above 1.1).
constexpr double resonanceCrestAbove = 1.1;

// Doubles in their numeric order as integers (−0 and +0 both 0), and back.
std::int64_t orderKey(double x) noexcept
{
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits >= 0 ? bits : std::numeric_limits<std::int64_t>::min() - bits;
}
double fromOrderKey(std::int64_t key) noexcept
{
    return std::bit_cast<double>(key >= 0 ? key : std::numeric_limits<std::int64_t>::min() - key);
}

// The first double in [low, high] for which `holds` is true, for a test that is false below some
// point and true from it on (and true at `high`).
template <class Test>
double firstWhere(double low, double high, Test holds)
{
    std::int64_t lo = orderKey(low);
    std::int64_t hi = orderKey(high);
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (holds(fromOrderKey(mid)))
            hi = mid;
        else
            lo = mid + 1;
    }
    return fromOrderKey(lo);
}

double before(double x) noexcept { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }

// The resonance fit's verdict is that frequency θ·fs/(2π·d), θ = acos u, and decay time
// −d/(fs·ln ρ) lie in the pop's ranges. Both fall or rise steadily with u and ρ, so the ranges are
// intervals of u and ρ: their end points, found here over every double with the very same
// expressions, let the kernels compare u and ρ directly (no acos, no logarithm per sample) and
// reach the same verdict. The kernels take ρ as the root of ρ², which is correctly rounded and so
// never falls as ρ² rises: ρ lies in its range exactly where ρ² lies between the first square whose
// root reaches the lower end and the last whose root stays within the upper one. Likewise the crest
// test sqrt(fast/slow) > 1.1 is fast/slow ≥ the smallest ratio whose root passes 1.1.
simd::PlosiveFitBounds fitBounds(double fs, std::int32_t lag)
{
    const auto frequencyHz = [&](double u) { return std::acos(u) * fs / (2.0 * std::numbers::pi * lag); };
    const auto decaySeconds = [&](double rho) { return -lag / (fs * fastmath::log(rho)); };
    const double belowOne = before(1.0);
    const double aboveMinusOne = std::nextafter(-1.0, 0.0);
    const double smallest = std::numeric_limits<double>::denorm_min();
    simd::PlosiveFitBounds f;
    f.cosineLow = firstWhere(aboveMinusOne, belowOne, [&](double u) { return frequencyHz(u) < resonanceHighestHz; });
    f.cosineHigh =
        before(firstWhere(aboveMinusOne, belowOne, [&](double u) { return !(frequencyHz(u) > resonanceLowestHz); }));
    const double decayLow =
        firstWhere(smallest, belowOne, [&](double r) { return decaySeconds(r) > resonanceShortestSeconds; });
    const double decayHigh =
        before(firstWhere(smallest, belowOne, [&](double r) { return !(decaySeconds(r) < resonanceLongestSeconds); }));
    f.decaySquareLow = firstWhere(smallest, 1.0, [&](double x) { return std::sqrt(x) >= decayLow; });
    f.decaySquareHigh = before(firstWhere(smallest, 1.0, [&](double x) { return !(std::sqrt(x) <= decayHigh); }));
    f.crestRatio = firstWhere(1.0, 4.0, [](double y) { return std::sqrt(y) > resonanceCrestAbove; });
    return f;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Frame history

void FrameHistory::prepare(std::size_t historyFrames, std::size_t width, std::size_t framesPerBlock)
{
    // Eight blocks of room: the history moves back once every eight blocks or so.
    const std::size_t capacity = historyFrames + 8 * framesPerBlock;
    data_.assign(capacity * width, 0.0);
    historyFrames_ = historyFrames;
    width_ = width;
    blockFrames_ = framesPerBlock;
    capacityFrames_ = capacity;
    position_ = historyFrames;
}

void FrameHistory::reset(double value) noexcept
{
    std::fill(data_.begin(), data_.end(), value);
    position_ = historyFrames_;
}

void FrameHistory::advance(std::size_t frames) noexcept
{
    position_ += frames;
    if (position_ + blockFrames_ > capacityFrames_) {
        // The history back to the start, in pieces of at most 4 KB: each a plain vector copy (larger
        // moves become a string instruction, which profilers count per byte).
        constexpr std::size_t piece = 512;
        double* to = data_.data();
        const double* from = to + (position_ - historyFrames_) * width_;
        for (std::size_t done = 0, total = historyFrames_ * width_; done < total; done += piece)
            std::memmove(to + done, from + done, std::min(piece, total - done) * sizeof(double));
        position_ = historyFrames_;
    }
}

// ---------------------------------------------------------------------------------------------
// Residual analyser

struct ResidualAnalyser::BlockView {
    int channel = 0;
    int count = 0;
    int holdFrames = 0;            // leading frames under the hold-off
    std::uint64_t firstSample = 0; // n of the first frame
    double previousG = 0.0;        // G of the sample before the first frame
    const double* g = nullptr;
    const double* energy = nullptr;
    const std::uint8_t* crossings = nullptr;
    const double* resonance = nullptr;
    std::uint8_t resonanceAbove = 0;    // bit per channel: the verdict may pass its limit in the block
    const double* fastPowers = nullptr; // 2 per frame: C left, right
    const double* slowPowers = nullptr; // 4 per frame: G left, right, C left, right
    simd::PlosiveRatioHistory ratios;
    double* residual = nullptr; // the channel's plane
    double* weights = nullptr;  // likewise

    double at(const double* frames, int i) const noexcept { return frames[2 * i + channel]; }
    simd::PlosiveChannelRun run(int begin, int end, bool hold) const noexcept
    {
        simd::PlosiveChannelRun r;
        r.g = g;
        r.slowPowers = slowPowers;
        r.ratios = ratios;
        r.residual = residual;
        r.weights = weights;
        r.channel = channel;
        r.begin = begin;
        r.end = end;
        r.hold = hold;
        return r;
    }
    bool crossingAt(int i) const noexcept { return (crossings[i] >> channel & 1) != 0; }
    /// The first crossing at or after `from`, or `count`.
    int nextCrossing(int from) const noexcept
    {
        const std::uint64_t lanes = channel == 0 ? 0x0101010101010101ull : 0x0202020202020202ull;
        for (int i = from; i < count; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, crossings + i, sizeof word); // the array has 8 bytes of padding
            word &= lanes;
            if (word != 0)
                return std::min(count, i + std::countr_zero(word) / 8);
        }
        return count;
    }
};

void ResidualAnalyser::Channel::clearState() noexcept
{
    std::fill(templateCycle.begin(), templateCycle.end(), 0.0);
    stableUntil = lastCrossing = period = lastCycleLength = lastCycleRms = 0.0;
    weight = lockAge = 0.0;
    cycleStart = 0;
    confidence = templateLength = 0;
    locked = false;
}

void ResidualAnalyser::prepare(double sampleRateHz, std::int32_t stageLatencySamples)
{
    constexpr const char* refusal = "Adaptive plosive requires 32–192 kHz and a ten millisecond stage delay";
    requireSampleRate(sampleRateHz, plosiveRates, refusal);
    if (stageLatencySamples != stageLatency(sampleRateHz))
        throw std::invalid_argument(refusal);

    latencySamples_ = 0; // inert until everything is in place
    const double fs = sampleRateHz;
    const std::int32_t maxTemplate = static_cast<std::int32_t>(std::trunc(fs / 25.0)) + 8;
    const auto latency = static_cast<std::size_t>(stageLatencySamples);
    const auto ratioLength = static_cast<std::int32_t>(std::trunc(0.05 * fs)) + 1;
    const auto block = static_cast<std::size_t>(blockFrames);
    for (Channel& ch : channels_)
        ch.templateCycle.assign(static_cast<std::size_t>(maxTemplate), 0.0);
    // The first box reads its input and its sums up to boxLength ≤ latency + 1 back; G is C up
    // to latency back, the resonance fit 3·d < latency back.
    boxSums_.prepare(latency + 1, 2, block);
    lowPass_.prepare(latency, 2, block);
    cycleHistory_.assign(2 * 3 * static_cast<std::size_t>(maxTemplate), 0.0);
    // The ratio rings hold the frame 50 ms back and a block after it.
    const auto ratioRingFrames = static_cast<std::size_t>(ratioLength) + block;
    highBandRing_.assign(2 * ratioRingFrames, 0.0);
    gFastRing_.assign(2 * ratioRingFrames, 0.0);
    for (auto* frames : {&energy_, &resonance_})
        frames->assign(2 * block, 0.0);
    fastPowers_.assign(2 * block, 0.0);
    slowPowers_.assign(4 * block, 0.0);
    crossings_.assign(block + 8, 0);

    sampleRateHz_ = fs;
    maxTemplate_ = maxTemplate;
    historyLength_ = 3 * maxTemplate;
    ratioLength_ = ratioLength;
    ratioRingFrames_ = static_cast<std::int32_t>(ratioRingFrames);
    maximumLockSamples_ = maximumLockSeconds * fs;
    lanes_.fastPower = onePoleCoefficient(0.003, fs);
    lanes_.slowPower = onePoleCoefficient(0.12, fs);
    lanes_.highPass = std::exp(-2.0 * std::numbers::pi * 600.0 / fs);
    lanes_.highBandPower = onePoleCoefficient(0.01, fs);
    lanes_.resonanceSmoothing = onePoleCoefficient(0.002, fs);
    weightReleaseCoefficient_ = onePoleCoefficient(0.012, fs);
    // Lag of the resonance fit: 2 ms, at least one sample.
    const auto lag = static_cast<std::int32_t>(std::trunc(0.002 * fs));
    resonanceLag_ = lag < 2 ? 1 : lag;
    bounds_ = fitBounds(fs, resonanceLag_);
    kernels_ = &simd::plosiveKernels(simd::bestVectorPath());
    latencySamples_ = stageLatencySamples;
    reset();
}

void ResidualAnalyser::reset() noexcept
{
    for (Channel& ch : channels_)
        ch.clearState();
    lanes_.clearState();
    boxSums_.reset(0.0);
    lowPass_.reset(0.0);
    std::fill(cycleHistory_.begin(), cycleHistory_.end(), 0.0);
    std::fill(highBandRing_.begin(), highBandRing_.end(), 0.0);
    std::fill(gFastRing_.begin(), gFastRing_.end(), 0.0);
    boxCrossoverHz_ = 0.0; // the next sample restarts the boxes and the hold-off
    holdOff_ = 0;
    fillFrames_ = 0;
    sampleCount_ = 0;
    historyPhase_ = ratioPhase_ = 0;
}

void ResidualAnalyser::restartBoxes() noexcept
{
    for (Channel& ch : channels_) {
        ch.confidence = 0;
        ch.locked = false;
        ch.weight = 0.0;
        ch.stableUntil = 0.0;
    }
    for (int c = 0; c < 2; ++c)
        lanes_.boxSum1[c] = lanes_.boxSum2[c] = 0.0;
    fillFrames_ = boxLength_;
    holdOff_ = static_cast<std::int32_t>(std::trunc(0.08 * sampleRateHz_)) + 1;
}

void ResidualAnalyser::process(const double* input, std::int32_t count, double crossoverHz, double* residual,
                               double* weights) noexcept
{
    if (latencySamples_ == 0) {
        // Not prepared: no rings to work in.
        for (int c = 0; c < 2; ++c) {
            std::fill_n(residual + c * blockFrames, std::max(count, 0), 0.0);
            std::fill_n(weights + c * blockFrames, std::max(count, 0), 0.0);
        }
        return;
    }
    if (count <= 0)
        return;
    if (crossoverHz != boxCrossoverHz_) {
        boxCrossoverHz_ = crossoverHz;
        // Two boxes of 0.319·fs/c samples: a triangular low-pass with its first null near 2.66·c.
        boxLength_ = static_cast<std::int32_t>(
            std::clamp(std::lround(0.319 * sampleRateHz_ / crossoverHz), 1L, static_cast<long>(latencySamples_) + 1));
        restartBoxes();
    }

    // The vector kernels: every recursion and decision that does not depend on a channel's state.
    simd::PlosiveAnalyserBlock b;
    b.input = input;
    b.boxSums = boxSums_.current();
    b.lowPass = lowPass_.current();
    b.count = count;
    b.boxLength = boxLength_;
    b.fillFrames = fillFrames_;
    // The boxes delay by boxLength − 1, G by latency + 1 − boxLength more: together the latency.
    b.gDelay = latencySamples_ + 1 - boxLength_;
    b.resonanceLag = resonanceLag_;
    b.highBandRing = highBandRing_.data();
    b.gFastRing = gFastRing_.data();
    b.ratioRingFrames = ratioRingFrames_;
    b.ratioPosition = ratioPhase_;
    b.energy = energy_.data();
    b.crossings = crossings_.data();
    b.fastPowers = fastPowers_.data();
    b.slowPowers = slowPowers_.data();
    b.resonance = resonance_.data();
    const double previousG[2] = {lanes_.previousG[0], lanes_.previousG[1]};
    std::uint8_t resonanceAbove = 0;
    b.resonanceAbove = &resonanceAbove;
    kernels_->analyse(lanes_, bounds_, b);

    // G of the block into the cycle history.
    const double* g = b.lowPass - 2 * b.gDelay;
    const int first = std::min(count, historyLength_ - historyPhase_);
    std::copy_n(g, 2 * first, cycleHistory_.data() + 2 * historyPhase_);
    std::copy_n(g + 2 * first, 2 * (count - first), cycleHistory_.data());

    // Each channel's cycles, lock and weight.
    BlockView view;
    view.count = count;
    view.holdFrames = std::min(holdOff_, count);
    view.firstSample = sampleCount_;
    view.g = g;
    view.energy = energy_.data();
    view.crossings = crossings_.data();
    view.resonance = resonance_.data();
    view.resonanceAbove = resonanceAbove;
    view.fastPowers = fastPowers_.data();
    view.slowPowers = slowPowers_.data();
    view.ratios.highBand = highBandRing_.data();
    view.ratios.gFast = gFastRing_.data();
    view.ratios.frames = ratioRingFrames_;
    view.ratios.position = ratioPhase_;
    view.ratios.lag = ratioLength_;
    for (int c = 0; c < 2; ++c) {
        view.channel = c;
        view.residual = residual + c * blockFrames;
        view.weights = weights + c * blockFrames;
        view.previousG = previousG[c];
        followChannel(channels_[c], view);
    }

    holdOff_ -= view.holdFrames;
    fillFrames_ -= std::min(fillFrames_, count);
    sampleCount_ += static_cast<std::uint64_t>(count);
    historyPhase_ = (historyPhase_ + count) % historyLength_;
    ratioPhase_ = (ratioPhase_ + count) % ratioRingFrames_;
    boxSums_.advance(static_cast<std::size_t>(count));
    lowPass_.advance(static_cast<std::size_t>(count));
}

void ResidualAnalyser::followChannel(Channel& ch, const BlockView& view) noexcept
{
    // Runs from one upward zero crossing of G to the next (the only samples at which the cycle
    // state changes), cut where the hold-off ends; a lock can begin or end inside a run.
    int i = 0;
    while (i < view.count) {
        if (view.crossingAt(i))
            trackCycle(ch, view.at(view.g, i), i == 0 ? view.previousG : view.at(view.g, i - 1),
                       view.at(view.energy, i), view.firstSample + static_cast<std::uint64_t>(i));
        const bool hold = i < view.holdFrames;
        int end = view.nextCrossing(i + 1);
        if (hold)
            end = std::min(end, view.holdFrames);
        if (ch.locked) {
            i = followTemplate(ch, view, i, end, hold);
        } else if (ch.confidence >= 2 && ch.period > 0.0) {
            const int capture = followPrediction(ch, view, i, end, hold);
            if (capture < end) {
                captureTemplate(ch, view, capture);
                i = followTemplate(ch, view, capture, end, hold);
            } else {
                i = end;
            }
        } else {
            i = followRest(ch, view, i, end, hold);
        }
    }
}

void ResidualAnalyser::trackCycle(Channel& ch, double g, double previousG, double energy, std::uint64_t n) noexcept
{
    // Cycle tracking on upward zero crossings of G; consistent cycles (25–250 Hz, length and RMS
    // close to the previous cycle's) build confidence in the period.
    const double fs = sampleRateHz_;
    const double now = static_cast<double>(n);
    const double t = now - g / (g - previousG);
    const double cycleLength = t - ch.lastCrossing;
    ch.lastCrossing = t;
    const double cycleSamples = static_cast<double>(n - ch.cycleStart + 1);
    const double rms = std::sqrt(energy / std::max(1.0, cycleSamples));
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
    ch.cycleStart = n + 1;
}

int ResidualAnalyser::followRest(Channel& ch, const BlockView& view, int begin, int end, bool hold) noexcept
{
    // No prediction: the residual is G itself, and while the cycles are not trusted a decaying low
    // resonance raises the weight.
    simd::PlosiveRest rest;
    rest.resonance = view.resonance;
    rest.fastPowers = view.fastPowers;
    rest.slowPowers = view.slowPowers;
    rest.crestRatio = bounds_.crestRatio;
    rest.releaseCoefficient = weightReleaseCoefficient_;
    rest.weight = ch.weight;
    // A verdict that nowhere passes its limit raises no weight.
    rest.resonanceCounts = ch.confidence <= 1 && (view.resonanceAbove >> view.channel & 1) != 0;
    kernels_->followRest(view.run(begin, end, hold), rest);
    ch.weight = rest.weight;
    return end;
}

int ResidualAnalyser::followPrediction(Channel& ch, const BlockView& view, int begin, int end, bool hold) noexcept
{
    // Trusted cycles: G less G one period ago is the residual; the weight decays. Stops at the
    // sample where an onset in steady voice captures a template.
    simd::PlosivePrediction prediction;
    prediction.history = cycleHistory_.data();
    prediction.historyLength = historyLength_;
    prediction.position = (historyPhase_ + begin) % historyLength_;
    prediction.period = ch.period;
    prediction.scale = std::max(1e-7, ch.lastCycleRms);
    prediction.stableUntil = ch.stableUntil;
    prediction.time = static_cast<double>(view.firstSample + static_cast<std::uint64_t>(begin));
    const int capture = kernels_->predict(view.run(begin, end, hold), prediction);
    // The kernel writes weights of 0: only a decay still under way is written over them.
    double weight = ch.weight;
    for (int i = begin; i < capture && weight != 0.0; ++i) {
        weight = hold ? 0.0 : simd::plosiveWeightStep(weight, 0.0, weightReleaseCoefficient_);
        view.weights[i] = weight;
    }
    ch.weight = weight;
    return capture;
}

void ResidualAnalyser::captureTemplate(Channel& ch, const BlockView& view, int at) noexcept
{
    // The cycle before the previous one becomes the template of the voiced part.
    int s = historyPhase_ + at;
    if (s >= historyLength_)
        s -= historyLength_;
    const double historyLength = historyLength_;
    ch.locked = true;
    ch.lockAge = 0.0;
    const auto cycle = static_cast<std::int32_t>(std::ceil(ch.period));
    ch.templateLength = cycle < 2 ? 2 : std::min(cycle, maxTemplate_);
    const double step = ch.period / ch.templateLength;
    for (std::int32_t i = 0; i < ch.templateLength; ++i)
        ch.templateCycle[static_cast<std::size_t>(i)] =
            historyAt(view.channel, wrapUp(s - 2.0 * ch.period + i * step, historyLength));
}

int ResidualAnalyser::followTemplate(Channel& ch, const BlockView& view, int begin, int end, bool hold) noexcept
{
    // Locked: G less the template is the residual and sets the weight; the lock ends with the
    // sample whose weight has decayed to 0.
    simd::PlosiveTemplate cycle;
    cycle.cycle = ch.templateCycle.data();
    cycle.length = ch.templateLength;
    cycle.advance = ch.templateLength / ch.period;
    cycle.lockAge = ch.lockAge;
    cycle.lockLimit = maximumLockSamples_;
    cycle.scale = std::max(1e-7, ch.lastCycleRms);
    cycle.weight = ch.weight;
    cycle.releaseCoefficient = weightReleaseCoefficient_;
    const int next = kernels_->followTemplate(view.run(begin, end, hold), cycle);
    ch.lockAge = cycle.lockAge;
    ch.weight = cycle.weight;
    if (cycle.ended) {
        ch.locked = false;
        ch.confidence = 0;
    }
    return next;
}

double ResidualAnalyser::historyAt(int channel, double pos) const noexcept
{
    return interpolateRing(cycleHistory_.data() + channel, 2, historyLength_, pos);
}

// ---------------------------------------------------------------------------------------------
// Crossover detector and output

void PlosiveReducer::prepare(double sampleRateHz)
{
    requireSampleRate(sampleRateHz, plosiveRates, "Unsupported plosive sample rate");

    // No latency marks the stage unprepared, so a failure below leaves `process` inert.
    latencySamples_ = 0;
    const std::int32_t latency = stageLatency(sampleRateHz);
    analyser_.prepare(sampleRateHz, latency);
    const auto block = static_cast<std::size_t>(blockFrames);
    input_.prepare(static_cast<std::size_t>(latency) + 1, 2, block);
    lowLevelsDb_.prepare(static_cast<std::size_t>(latency), 2, block);
    residual_.assign(2 * block, 0.0);
    weights_.assign(2 * block, 0.0);
    spareLeft_.assign(block, 0.0f);
    spareRight_.assign(block, 0.0f);

    sampleRateHz_ = sampleRateHz;
    crossover_.powerCoefficient = onePoleCoefficient(0.002, sampleRateHz);
    crossover_.attackCoefficient = onePoleCoefficient(0.001, sampleRateHz);
    crossover_.releaseCoefficient = onePoleCoefficient(0.1, sampleRateHz);
    kernels_ = &simd::plosiveKernels(simd::bestVectorPath());
    latencySamples_ = latency;
    reset();
}

void PlosiveReducer::reset() noexcept
{
    if (latencySamples_ == 0)
        return;
    analyser_.reset();
    input_.reset(0.0);
    lowLevelsDb_.reset(0.0);
    crossover_.clearState();
    designCrossover(120.0);
    newestLowGain_ = 1.0;
    newestWeight_ = 0.0;
}

void PlosiveReducer::designCrossover(double crossoverHz) noexcept
{
    crossoverHz_ = crossoverHz;
    const double r = std::tan(std::numbers::pi * crossoverHz / sampleRateHz_);
    const double w = 1.0 + r + r * r;
    // Bilinear first-order low-pass and a Q = 1 second-order low-pass: together a third-order
    // Butterworth low-pass at the crossover.
    simd::PlosiveCrossover& c = crossover_;
    c.b = r / (r + 1.0);
    c.a1 = (r - 1.0) / (r + 1.0);
    c.b0 = r * r / w; // numerator b0·(1, 2, 1)
    c.c1 = 2.0 * (r * r - 1.0) / w;
    c.c2 = (1.0 - r + r * r) / w;
}

void PlosiveReducer::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                             std::int32_t count, const Settings& settings) noexcept
{
    if (latencySamples_ == 0)
        return;

    // Settings: a non-finite value reads as 0, like a non-finite sample.
    const double thresholdSetting = finiteOrZero(settings.thresholdDb);
    const double thresholdDb =
        thresholdSetting < -48.0 ? -48.0 : std::floor(std::min(thresholdSetting, 0.0) * 10.0 + 0.5) / 10.0;
    const double crossoverHz = std::clamp(finiteOrZero(settings.crossoverHz), 20.0, 250.0);
    if (crossoverHz != crossoverHz_)
        designCrossover(crossoverHz);
    const double amount = std::clamp(finiteOrZero(settings.amount), 0.0, 1.0);

    // The record of a sample (input, levels) is read `latency` samples later, the residual and the
    // weight at once: G already lags the input by the latency, and the weight should act ahead.
    const std::ptrdiff_t latency = latencySamples_;
    for (std::int32_t done = 0; done < count;) {
        const std::int32_t n = std::min(count - done, blockFrames);
        double* x = input_.current();
        kernels_->input(inLeft != nullptr ? inLeft + done : nullptr, inRight != nullptr ? inRight + done : nullptr, n,
                        x);
        double* levelsDb = lowLevelsDb_.current();
        newestLowGain_ = kernels_->lowGains(crossover_, x, n, thresholdDb, levelsDb);
        analyser_.process(x, n, crossoverHz, residual_.data(), weights_.data());
        float* left = outLeft != nullptr ? outLeft + done : spareLeft_.data();
        float* right = outRight != nullptr ? outRight + done : spareRight_.data();
        newestWeight_ = kernels_->mix(x - 2 * latency, levelsDb - 2 * latency, residual_.data(), weights_.data(), n,
                                      amount, left, right);
        input_.advance(static_cast<std::size_t>(n));
        lowLevelsDb_.advance(static_cast<std::size_t>(n));
        done += n;
    }
}

} // namespace zel::dsp
