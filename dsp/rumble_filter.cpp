#include "dsp/rumble_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/dsp_helpers.h"
#include "dsp/simd/lag_products.h"
#include "dsp/stage_contract.h"

namespace zel::dsp {

namespace {

constexpr int detectorIntervalSamples = 50; // decimated samples between verdicts, about 50 ms
constexpr double onsetHoldLengthSeconds = 0.25;
constexpr double releaseHoldSeconds = 2.0;
constexpr double maxRumbleScoreSeconds = 1.5;
constexpr double activationScoreSeconds = 0.8;

// The cutoff stays below 0.72 times a low pitch from 53 Hz on (0.72·53 ≈ 38 Hz keeps the
// fundamental of a low voice or bass clear of the high-pass's slope).
constexpr double pitchLimitFromHz = 53.0;
constexpr double cutoffPerPitch = 0.72;
// The filter engages once its target rises above this (any target at all), and starts fading out
// once the target is 0 and the glide has brought the cutoff below 2 Hz, where it removes nothing.
constexpr double engageAboveHz = 0.01;
constexpr double fadeBelowHz = 2.0;
// The rumble band counts as periodic when it correlates at 0.995 with itself one period on, at a
// pitch within 5 % of the whole low band's.
constexpr double periodicCorrelation = 0.995;
constexpr double periodicPitchTolerance = 0.05;
// The score rises while the confidence exceeds 0.25 and the 20 ms rumble power holds a quarter of
// the 180 ms one (rumble that is still there); an active filter is held while any rumble is left.
constexpr double risingConfidence = 0.25;
constexpr double holdingConfidence = 0.03;
// A lag is a pitch period where the normalised correlation of the band reaches 0.84.
constexpr double pitchPeakCorrelation = 0.84;
// The highest pitch sought (and the highest low pitch that leaks into the rumble band).
constexpr double highestPitchHz = 180.0;

double pow8(double x) noexcept
{
    const double x2 = x * x;
    const double x4 = x2 * x2;
    return x4 * x4;
}

// Power response of the hum band (45–220 Hz) over that of the rumble band (below 42 Hz) for a tone
// at f: each 1 + (f/fc)^8 is the inverse squared magnitude of a fourth-order Butterworth edge.
double humOverRumble(double f) noexcept
{
    return (1.0 + pow8(f / 42.0)) / ((1.0 + pow8(f / 220.0)) * (1.0 + pow8(45.0 / f)));
}

} // namespace

RumbleFilter::RumbleFilter() noexcept { designFor(48000.0); }

void RumbleFilter::prepare(double sampleRateHz)
{
    requireSampleRate(sampleRateHz, stageRates, "rumble filter: sample rate outside 8..192 kHz");
    lags_ = &simd::lagKernels(simd::bestVectorPath());
    const bool avx2 = simd::processorHasAvx2();
    analyse_ = avx2 ? simd::analyseRumbleAvx2 : simd::analyseRumbleSse2;
    highPassFilter_ = avx2 ? simd::highPassRumbleAvx2 : simd::highPassRumbleSse2;
    designFor(sampleRateHz);
}

void RumbleFilter::designFor(double fs) noexcept
{
    sampleRateHz_ = fs;
    samplePeriodSeconds_ = 1.0 / fs;
    decimation_ = std::max(1, static_cast<int>(std::floor(fs / 1000.0)));
    decimatedRateHz_ = fs / decimation_;

    const double pi = std::numbers::pi;
    const double g42 = std::tan(pi * 42.0 / fs), g5 = std::tan(pi * 5.0 / fs);
    const double g220 = std::tan(pi * 220.0 / fs), g45 = std::tan(pi * 45.0 / fs);
    coeffLowPass42_ = designButterworth(g42, butterworth4Damping);
    coeffLowPass5_ = designButterworth(g5, butterworth4Damping);
    coeffLowPass220_ = designButterworth(g220, butterworth4Damping);
    coeffHighPass45_ = designButterworth(g45, butterworth4Damping);
    // The analysis cascades as a four-lane bank: [220 L, R | 42 L, R], then [45 high-pass on the
    // 220 output L, R | 5 L, R].
    const auto setLanes = [](simd::QuadSvf& q, double gFirst, const SvfCoefficients& first, double gSecond,
                             const SvfCoefficients& second) {
        for (int lane = 0; lane < 4; ++lane) {
            const SvfCoefficients& c = lane < 2 ? first : second;
            const double g = lane < 2 ? gFirst : gSecond;
            q.twiceA1[lane] = 2.0 * c.a1;
            q.a2[lane] = c.a2;
            q.g[lane] = g;
            q.gPlusK[lane] = g + c.k;
        }
    };
    for (std::size_t k = 0; k < 2; ++k) {
        setLanes(bank_.first[k], g220, coeffLowPass220_[k], g42, coeffLowPass42_[k]);
        setLanes(bank_.second[k], g45, coeffHighPass45_[k], g5, coeffLowPass5_[k]);
    }

    // Powers: hum and rumble band 180 ms, rumble band and full fast 20 ms, full slow 300 ms (for
    // the onset test).
    const double slow = onePoleCoefficient(0.18, fs);
    const double fast = onePoleCoefficient(0.02, fs);
    const double keep[5] = {slow, slow, fast, fast, onePoleCoefficient(0.3, fs)};
    std::copy(std::begin(keep), std::end(keep), bank_.keep);
    cutoffGlideCoefficient_ = onePoleCoefficient(0.45, fs);
    fadeLength_ = std::max(1, static_cast<std::int32_t>(std::ceil(0.25 * fs)));
    reset();
}

void RumbleFilter::reset() noexcept
{
    for (simd::QuadSvf* q : {&bank_.first[0], &bank_.first[1], &bank_.second[0], &bank_.second[1]}) {
        std::fill(std::begin(q->halfS1), std::end(q->halfS1), 0.0);
        std::fill(std::begin(q->s2), std::end(q->s2), 0.0);
    }
    std::fill(std::begin(bank_.powers), std::end(bank_.powers), 0.0);
    bank_.flushPhase = 0;
    highPass_ = {};
    for (Ring* ring : {&ringLowPassL_, &ringLowPassR_, &ringHumL_, &ringHumR_, &ringRumbleL_, &ringRumbleR_})
        ring->fill(0.0);
    rumbleScore_ = onsetHold_ = releaseTimer_ = lowPitchHz_ = cutoffHz_ = 0.0;
    decimationPhase_ = ringIndex_ = fillCount_ = detectorCounter_ = fadeCounter_ = 0;
    active_ = engaged_ = fading_ = false;
    lastEstimates_ = {};
}

void RumbleFilter::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int count,
                           double strength) noexcept
{
    const double s = std::isfinite(strength) ? std::clamp(strength, 0.0, 1.0) : 0.0;
    const double u = 1.0 - s;
    // Ceiling of the cutoff while rumble is declared: 41.25 Hz at strength 0.5.
    const double activeCeilingHz = 44.0 * (1.0 - u * u * u * u);

    // The analysis only sees the input: it runs ahead over chunks, four lanes at a time. The
    // detector's verdict then holds from one run of it to the next, and the output follows it in
    // stretches: the input itself while the filter is disengaged, the high-pass while engaged.
    for (int start = 0; start < count; start += chunkSamples) {
        const int chunk = std::min(chunkSamples, count - start);
        // Sample k of the chunk is kept when the decimation phase, counted on by one per sample,
        // reaches the decimation factor.
        const int firstCapture = decimation_ - 1 - decimationPhase_;
        // The input read as finite floats goes straight to the output, which is what the output is
        // wherever the filter is disengaged (the engaged stretches overwrite it).
        float* const copyLeft = outLeft ? outLeft + start : samples_[0].data();
        float* const copyRight = outRight ? outRight + start : samples_[1].data();
        const int onsets =
            analyse_(bank_, simd::RumbleRun{inLeft ? inLeft + start : nullptr, inRight ? inRight + start : nullptr,
                                            chunk, firstCapture, decimation_, copyLeft, copyRight, widened_.data(),
                                            onsets_.data(), captures_.data()});
        decimationPhase_ = (decimationPhase_ + chunk) % decimation_;

        const std::int16_t* onset = onsets_.data();
        const std::int16_t* const onsetsEnd = onset + onsets;
        int followed = 0; // onsets and hold followed up to here
        int written = 0;  // output written up to here
        const simd::RumbleCapture* capture = captures_.data();
        for (int k = firstCapture; k < chunk; k += decimation_, ++capture) {
            followOnsets(followed, k + 1, onset, onsetsEnd);
            followed = k + 1;
            if (keep(*capture)) {
                // The verdict counts from this sample on.
                emit(written, k, start, outLeft, outRight, activeCeilingHz);
                written = k;
                runDetector(*capture);
            }
        }
        followOnsets(followed, chunk, onset, onsetsEnd);
        emit(written, chunk, start, outLeft, outRight, activeCeilingHz);
    }
}

void RumbleFilter::followOnsets(int from, int to, const std::int16_t*& onset, const std::int16_t* onsetsEnd) noexcept
{
    for (int k = from; k < to;) {
        // A loud onset (20 ms power above four times the 300 ms power) is not rumble: restart the
        // score and keep it from rising for a quarter second.
        if (onset != onsetsEnd && *onset == k) {
            ++onset;
            rumbleScore_ = 0.0;
            onsetHold_ = onsetHoldLengthSeconds;
        }
        if (!(onsetHold_ > 0.0)) {
            // At 0 the hold stays 0 up to the next onset.
            k = onset != onsetsEnd && *onset < to ? *onset : to;
            continue;
        }
        onsetHold_ = std::max(onsetHold_ - samplePeriodSeconds_, 0.0);
        ++k;
    }
}

bool RumbleFilter::keep(const simd::RumbleCapture& capture) noexcept
{
    const auto at = static_cast<std::size_t>(ringIndex_);
    ringLowPassL_[at] = capture.lowPass220[0];
    ringLowPassR_[at] = capture.lowPass220[1];
    ringHumL_[at] = capture.hum[0];
    ringHumR_[at] = capture.hum[1];
    ringRumbleL_[at] = capture.rumble[0];
    ringRumbleR_[at] = capture.rumble[1];
    // Each sample also a ring's length on, so that the whole history reads in time order from the
    // oldest sample on without a copy.
    const auto mirror = at + static_cast<std::size_t>(ringLength);
    ringLowPassL_[mirror] = capture.lowPass220[0];
    ringLowPassR_[mirror] = capture.lowPass220[1];
    ringHumL_[mirror] = capture.hum[0];
    ringHumR_[mirror] = capture.hum[1];
    ringRumbleL_[mirror] = capture.rumble[0];
    ringRumbleR_[mirror] = capture.rumble[1];
    ringIndex_ = (ringIndex_ + 1) % ringLength;
    fillCount_ = std::min(fillCount_ + 1, ringLength);
    if (++detectorCounter_ < detectorIntervalSamples)
        return false;
    detectorCounter_ = 0;
    return true;
}

void RumbleFilter::emit(int from, int to, int chunkStart, float* outLeft, float* outRight,
                        double activeCeilingHz) noexcept
{
    const double ceilingHz = active_ ? activeCeilingHz : 0.0;
    const double targetHz =
        lowPitchHz_ >= pitchLimitFromHz ? std::min(cutoffPerPitch * lowPitchHz_, ceilingHz) : ceilingHz;
    for (int k = from; k < to;) {
        if (!engaged_) {
            if (!(targetHz > engageAboveHz)) {
                // Disengaged: the input passes bit for bit (the float samples themselves, which the
                // analysis has written already), to the end of the stretch.
                return;
            }
            engaged_ = true;
            cutoffHz_ = 0.0; // a disengaged filter is never fading: glide up from 0 Hz
        }
        k = emitEngaged(k, to, chunkStart, outLeft, outRight, targetHz);
    }
}

int RumbleFilter::emitEngaged(int from, int to, int chunkStart, float* outLeft, float* outRight,
                              double targetHz) noexcept
{
    const double pi = std::numbers::pi;
    // The glide and the fade do not depend on the signal: they run first, over the whole stretch,
    // up to the sample where a fade ends and the filter lets go. The high-pass then designs itself
    // from each sample's cutoff.
    const double keep = cutoffGlideCoefficient_;
    const double glideShare = (1.0 - keep) * targetHz;
    double cutoffHz = cutoffHz_;
    std::int32_t fadeCounter = fadeCounter_;
    bool fading = fading_;
    bool released = false;
    int end = from;
    // Gliding towards a target above 0 Hz no fade can start: the high-pass glides itself.
    const bool gliding = !fading && targetHz != 0.0;
    if (gliding) {
        end = to;
    } else {
        while (end < to) {
            const auto at = static_cast<std::size_t>(end++);
            double weight = 1.0;
            if (!fading) {
                cutoffHz = glideShare + keep * cutoffHz;
                if (targetHz == 0.0 && cutoffHz < fadeBelowHz) {
                    fading = true;
                    fadeCounter = 0;
                }
            }
            if (fading) // raised-cosine crossfade from the filtered signal back to the input
                weight = 0.5 * (std::cos(pi * fadeCounter / fadeLength_) + 1.0);
            stretchWeight_[at] = weight;
            stretchCutoffsHz_[at] = cutoffHz;
            if (fading && ++fadeCounter >= fadeLength_) {
                released = true;
                break;
            }
        }
    }

    const auto first = static_cast<std::size_t>(from);
    const auto written = static_cast<std::size_t>(chunkStart + from);
    // A stretch that never fades has the weight 1 throughout.
    const bool weighted = fading || fading_;
    highPassFilter_(highPass_, simd::RumbleHighPassRun{
                                   widened_.data() + 2 * first, gliding ? nullptr : stretchCutoffsHz_.data() + first,
                                   &cutoffHz, glideShare, keep, weighted ? stretchWeight_.data() + first : nullptr,
                                   outLeft ? outLeft + written : nullptr, outRight ? outRight + written : nullptr,
                                   end - from, pi / sampleRateHz_});

    if (released) {
        engaged_ = fading = false;
        cutoffHz = 0.0;
        highPass_ = {};
    }
    cutoffHz_ = cutoffHz;
    fadeCounter_ = fadeCounter;
    fading_ = fading;
    return end;
}

void RumbleFilter::runDetector(const simd::RumbleCapture& powers) noexcept
{
    if (fillCount_ < ringLength)
        return;
    const double rumbleSlow = powers.rumbleSlow;
    const double rumbleFast = powers.rumbleFast;
    const double humSlow = powers.humSlow;

    const Pitch lowBand = estimatePitch(ringLowPassL_, ringLowPassR_, 20.0);
    const Pitch humBand = estimatePitch(ringHumL_, ringHumR_, 40.0);
    const double f = lowBand.frequencyHz;
    // The rumble band's pitch only decides whether a low band pitch from 20 to 53 Hz is a note.
    const bool noteRange = f >= 20.0 && f < pitchLimitFromHz;
    const Pitch rumbleBand = noteRange ? estimatePitch(ringRumbleL_, ringRumbleR_, 20.0) : Pitch{};
    lastEstimates_ = {lowBand, humBand, rumbleBand};

    lowPitchHz_ = humBand.frequencyHz;
    // Periodic: the rumble band repeats almost exactly, at the pitch of the whole low band.
    const bool periodic = rumbleBand.strength >= periodicCorrelation && lowBand.frequencyHz > 0.0 &&
                          std::fabs(rumbleBand.frequencyHz / lowBand.frequencyHz - 1.0) < periodicPitchTolerance;
    // Musical: a periodic note at 39–53 Hz, or a lower one whose hum band holds more than 1.5 times
    // what a pure tone at f would put there (so it has harmonics, as a note does and rumble does not).
    const bool musical = (periodic && f >= 39.0 && f < pitchLimitFromHz) ||
                         (periodic && f >= 20.0 && f < 39.0 && humSlow > 1.5 * rumbleSlow * humOverRumble(f) + 1e-9);
    if (f >= pitchLimitFromHz && (lowPitchHz_ == 0.0 || lowPitchHz_ > f))
        lowPitchHz_ = f;

    // Tonal leak: the rumble-band power that a tone at the low pitch, as strong as the hum band,
    // would leave through the skirts of the rumble band.
    double leak = 0.0;
    if (lowPitchHz_ >= pitchLimitFromHz && lowPitchHz_ <= highestPitchHz)
        leak = 1.15 * humSlow / humOverRumble(lowPitchHz_);
    const double rum = std::max(rumbleSlow - leak, 0.0);
    const double confidence =
        smoothstep((std::sqrt(rum) - 0.001) / 0.003) * smoothstep((rum / std::max(humSlow, 1e-20) - 0.035) / 0.115);

    const double stepSeconds = detectorIntervalSamples / decimatedRateHz_;
    const bool rising =
        confidence > risingConfidence && !musical && onsetHold_ <= 0.0 && rumbleFast > 0.25 * rumbleSlow;
    rumbleScore_ = std::clamp(rumbleScore_ + (rising ? stepSeconds : -2.0 * stepSeconds), 0.0, maxRumbleScoreSeconds);

    if (musical) {
        active_ = false;
        releaseTimer_ = 0.0;
        rumbleScore_ = 0.0;
        return;
    }
    if (!active_) {
        if (rumbleScore_ >= activationScoreSeconds) {
            active_ = true;
            releaseTimer_ = releaseHoldSeconds;
        }
        return;
    }
    if (rum > 1e-6 && confidence > holdingConfidence) {
        releaseTimer_ = releaseHoldSeconds;
    } else {
        releaseTimer_ = std::max(releaseTimer_ - stepSeconds, 0.0);
        if (releaseTimer_ <= 0.0)
            active_ = false;
    }
}

RumbleFilter::Pitch RumbleFilter::estimatePitch(const Ring& left, const Ring& right, double lowestHz) const noexcept
{
    constexpr int maxLag = 52;
    const int longest = std::min(static_cast<int>(std::ceil(decimatedRateHz_ / lowestHz)), maxLag);
    const int shortestRaw = static_cast<int>(std::floor(decimatedRateHz_ / highestPitchHz));
    const int shortest = shortestRaw < 3 ? 2 : shortestRaw;

    // Both channels in time order, oldest first. The energy of a lag's two windows: the head
    // (samples 0 .. 511 − τ) as sums from the oldest sample on, the tail (samples τ .. 511) as sums
    // from the newest sample back. Neither is a difference of two totals, which would lose all
    // precision where the ring decays into silence and let the correlation exceed 1.
    const double* const xl = left.data() + ringIndex_;
    const double* const xr = right.data() + ringIndex_;
    std::array<double, ringLength + 1> headEnergy; // headEnergy[k]: samples 0 .. k − 1
    std::array<double, ringLength + 1> tailEnergy; // tailEnergy[k]: samples k .. 511
    // Only the lags searched need their energies: the heads of ringLength − longest − 1 samples and
    // more, the tails from sample longest + 1 and earlier on. The samples all of those share are
    // summed in four running sums first.
    const auto energyOf = [&](std::size_t n) noexcept { return xl[n] * xl[n] + xr[n] * xr[n]; };
    const auto sumOf = [&](std::size_t from, std::size_t to) noexcept {
        return lags_->stereoEnergy(xl, xr, static_cast<int>(from), static_cast<int>(to));
    };
    const auto length = static_cast<std::size_t>(ringLength);
    const auto headFrom = static_cast<std::size_t>(ringLength - longest - 1);
    const auto tailTo = static_cast<std::size_t>(longest + 1);
    headEnergy[headFrom] = sumOf(0, headFrom);
    for (std::size_t n = headFrom; n < length; ++n)
        headEnergy[n + 1] = headEnergy[n] + energyOf(n);
    tailEnergy[tailTo] = sumOf(tailTo, length);
    for (std::size_t n = tailTo; n-- > 0;)
        tailEnergy[n] = tailEnergy[n + 1] + energyOf(n);

    // Normalised autocorrelation c(τ) (no mean removed), from lag shortest − 1 up, a pass of lags
    // at a time and only as far as the search needs: it takes the first peak. Each lag's sum adds
    // its terms in ascending n (l·l + r·r per term), as one lag at a time does.
    std::array<double, maxLag + 2> corr;
    std::array<double, maxLag + 2> crosses;
    // Eight lags at a time for the first two passes (a peak is often found there), sixteen after.
    constexpr int lagsPerPass = 8;
    int known = shortest - 1; // lags below this are known
    int passes = 0;
    for (int lag = shortest; lag <= longest; ++lag) {
        while (known <= lag + 1) {
            const int wanted = passes++ < 2 ? lagsPerPass : 2 * lagsPerPass;
            const int last = std::min(known + wanted - 1, longest + 1);
            lags_->stereoLagDots(xl, xr, ringLength, known, last, crosses.data());
            for (; known <= last; ++known) {
                const auto at = static_cast<std::size_t>(known);
                const auto terms = static_cast<std::size_t>(ringLength - known);
                const double head = headEnergy[terms];
                const double tail = tailEnergy[at];
                corr[at] = crosses[at] / std::sqrt(std::max(head * tail, 1e-30));
            }
        }
        const double prev = corr[static_cast<std::size_t>(lag - 1)];
        const double here = corr[static_cast<std::size_t>(lag)];
        const double next = corr[static_cast<std::size_t>(lag + 1)];
        if (here >= pitchPeakCorrelation && here >= prev && here > next) {
            // Parabolic refinement of the peak position.
            const double m = prev - 2.0 * here + next;
            const double delta = std::fabs(m) > 1e-12 ? std::clamp((prev - next) * 0.5 / m, -0.5, 0.5) : 0.0;
            return {decimatedRateHz_ / (lag + delta), here};
        }
    }
    return {};
}

} // namespace zel::dsp
