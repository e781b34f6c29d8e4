#include "dsp/de_esser.h"
#include "dsp/fast_math.h"

#include <algorithm>
#include <cmath>

#include "dsp/dsp_helpers.h"

namespace zel::dsp {

namespace {

constexpr double maxCutDb = 12.0; // at depth 1
constexpr double tiny = 1e-24;    // floor of every power ratio

// Sibilant dominance ends when the sibilant peak falls 3 dB below the low peak.
constexpr double dominanceReleaseRatio = 0.707;
// Transient onsets: peak power 18 dB, or the 4 ms power 6 dB, above the 30 ms power.
constexpr double transientPeakRatio = 64.0;
constexpr double transientLevelRatio = 4.0;

// The voicing analysis correlates windows of 120 decimated samples over lags of up to 112.
constexpr int correlationWindow = 120;
constexpr int maxLag = 112;
constexpr int voicingMinimumFill = correlationWindow + maxLag; // 232 entries
constexpr int voicingPeriod = 32;                              // decimated samples between analyses

} // namespace

void DeEsser::prepare(double sampleRateHz)
{
    requireSampleRate(sampleRateHz, deEsserRates, "de-esser: sample rate outside 22.05..192 kHz");
    const double fs = sampleRateHz;
    sampleRateHz_ = fs;

    // The air band starts at 11 kHz, lowered in proportion below 26 kHz so that it stays under Nyquist.
    const double airHz = 11000.0 * std::min(fs / 26000.0, 1.0);
    {
        // Each Butterworth pair runs its lighter damped section (a) first.
        const double inverseQa = butterworth4InverseQ[1];
        const double inverseQb = butterworth4InverseQ[0];
        auto& s = sections_;
        s[lowPass1200a].coefficients = BiquadCoefficients::lowPass(1200.0, fs, inverseQa);
        s[lowPass1200b].coefficients = BiquadCoefficients::lowPass(1200.0, fs, inverseQb);
        s[highPass3500a].coefficients = BiquadCoefficients::highPass(3500.0, fs, inverseQa);
        s[highPass3500b].coefficients = BiquadCoefficients::highPass(3500.0, fs, inverseQb);
        s[lowPass9500a].coefficients = BiquadCoefficients::lowPass(9500.0, fs, inverseQa);
        s[lowPass9500b].coefficients = BiquadCoefficients::lowPass(9500.0, fs, inverseQb);
        s[highPassAirA].coefficients = BiquadCoefficients::highPass(airHz, fs, inverseQa);
        s[highPassAirB].coefficients = BiquadCoefficients::highPass(airHz, fs, inverseQb);
        s[bandPass2200].coefficients = BiquadCoefficients::bandPass(2200.0, fs, 0.8);
        s[cut5000].coefficients = BiquadCoefficients::bandPass(5000.0, fs, 1.7);
        s[cut7500].coefficients = BiquadCoefficients::bandPass(7500.0, fs, 1.7);
        // The detector filters and the 5 kHz cut band as a four-lane bank: lanes first section
        // left and right, second section left and right.
        const auto setLanes = [&](simd::QuadSection& q, Section first, Section second) {
            for (int lane = 0; lane < 4; ++lane) {
                const BiquadCoefficients& c = s[static_cast<std::size_t>(lane < 2 ? first : second)].coefficients;
                q.b0[lane] = c.b0;
                q.b1[lane] = c.b1;
                q.b2[lane] = c.b2;
                q.a1[lane] = c.a1;
                q.a2[lane] = c.a2;
            }
        };
        setLanes(bank_.first, lowPass1200a, highPass3500a);
        setLanes(bank_.second, lowPass1200b, highPass3500b);
        setLanes(bank_.third, lowPass9500a, highPassAirA);
        setLanes(bank_.fourth, lowPass9500b, highPassAirB);
        setLanes(bank_.fifth, bandPass2200, cut5000);
    }

    powerFactor_ = onePoleFactor(0.004, fs);
    slowPowerFactor_ = onePoleFactor(0.030, fs);
    peakDecayCoefficient_ = onePoleCoefficient(0.002, fs);
    attackFactor_ = onePoleFactor(0.001, fs);
    releaseFactor_ = onePoleFactor(0.045, fs);

    // The voicing histories run at about 8 kHz; the transient hold lasts 3 ms.
    decimation_ = static_cast<std::int32_t>(std::max(1L, std::lround(fs / 8000.0)));
    transientHoldLength_ = static_cast<std::int32_t>(std::max(1L, std::lround(0.003 * fs)));
    lags_ = &simd::lagKernels(simd::bestVectorPath());
    runBank_ = simd::processorHasAvx2() ? simd::runDeEsserBankAvx2 : simd::runDeEsserBankSse2;
    enabled_ = true;
    reset();
}

void DeEsser::reset() noexcept
{
    for (StereoBiquadSection& s : sections_)
        s.clear();
    for (simd::QuadSection* q : {&bank_.first, &bank_.second, &bank_.third, &bank_.fourth, &bank_.fifth}) {
        std::fill(std::begin(q->s1), std::end(q->s1), 0.0);
        std::fill(std::begin(q->s2), std::end(q->s2), 0.0);
    }
    for (Channel& ch : channels_)
        ch.history.fill(0.0);
    trackers_ = Trackers{};
    voicing_ = 0.0;
    decimationPhase_ = historyWrite_ = historyFill_ = voicingCountdown_ = 0;
}

void DeEsser::process(const float* inputLeft, const float* inputRight, float* outputLeft, float* outputRight,
                      std::int32_t count, double depth) noexcept
{
    if (count <= 0)
        return;
    depth = std::isfinite(depth) ? std::clamp(depth, 0.0, 1.0) : 0.0;
    const float* inputs[2] = {inputLeft, inputRight};
    float* outputs[2] = {outputLeft, outputRight};
    auto& s = sections_;
    Trackers t = trackers_;

    // The filters that only see the input run ahead over chunks, four lanes at a time; the
    // decisions and the cuts then go sample by sample.
    for (std::int32_t start = 0; start < count; start += chunkSamples) {
        const std::int32_t chunk = std::min(chunkSamples, count - start);
        for (std::int32_t k = 0; k < chunk; ++k)
            for (int c = 0; c < 2; ++c)
                chunkInput_[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] =
                    inputs[c] ? finiteOrZero(static_cast<double>(inputs[c][start + k])) : 0.0;
        runBank_(bank_, chunkInput_[0].data(), chunkInput_[1].data(), chunk, bands_.data());
        for (std::int32_t k = 0; k < chunk; ++k) {
            const std::int32_t i = start + k;
            const simd::DeEsserBands& band = bands_[static_cast<std::size_t>(k)];
            double x[2];
            for (int c = 0; c < 2; ++c)
                x[c] = chunkInput_[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
            const DoublePair input{x[0], x[1]};
            const BandPeaks peaks = analyseBands(input, band);

            if (!enabled_) {
                // Not prepared yet: the detector filters run, the audio passes untouched.
                for (int c = 0; c < 2; ++c)
                    if (outputs[c])
                        outputs[c][i] = static_cast<float>(x[c]);
                continue;
            }

            advanceVoicingHistory();
            followLevels(t, peaks);
            const double reduction = reductionOf(t, peaks.peakPower);
            const double target = (depth == 0.0 || reduction == 0.0)
                                      ? 1.0
                                      : fastmath::exp(-decibelsToNepers * maxCutDb * depth * reduction);
            t.cutGain += (target - t.cutGain) * (t.cutGain > target ? attackFactor_ : releaseFactor_);
            if (depth == 0.0)
                t.cutGain = 1.0;

            // Two peaking cuts: y = x + (g − 1)·bandpass(x) has gain g at the band's centre and 1 far from it.
            const double m = t.cutGain - 1.0;
            const DoublePair y1 = input + m * DoublePair{band.cut5000[0], band.cut5000[1]};
            const DoublePair y = y1 + m * s[cut7500].process(y1);
            for (int c = 0; c < 2; ++c)
                if (outputs[c])
                    outputs[c][i] = depth > 0.0 ? static_cast<float>(y[c]) : static_cast<float>(x[c]);
        }
    }
    trackers_ = t;
}

DeEsser::BandPeaks DeEsser::analyseBands(DoublePair input, const simd::DeEsserBands& band) noexcept
{
    BandPeaks peaks;
    for (int c = 0; c < 2; ++c) {
        const double x = input[c];
        const double low = band.low[c];
        const double sibilant = band.sibilant[c];
        const double air = band.air[c];
        const double mid = band.mid[c];
        if (decimationPhase_ == 0)
            channels_[static_cast<std::size_t>(c)].history[static_cast<std::size_t>(historyWrite_)] = 0.5 * mid + low;

        peaks.peakPower = std::max(peaks.peakPower, x * x);
        peaks.lowMagnitude = std::max(peaks.lowMagnitude, std::fabs(low));
        peaks.sibilantMagnitude = std::max(peaks.sibilantMagnitude, std::fabs(sibilant));
        peaks.sibilantSquare = std::max(peaks.sibilantSquare, sibilant * sibilant);
        peaks.airSquare = std::max(peaks.airSquare, air * air);
        peaks.lowSquare = std::max(peaks.lowSquare, low * low);
        peaks.midSquare = std::max(peaks.midSquare, mid * mid);
    }
    return peaks;
}

void DeEsser::advanceVoicingHistory() noexcept
{
    if (decimationPhase_ == 0) {
        historyWrite_ = (historyWrite_ + 1) % historyLength;
        historyFill_ = std::min(historyFill_, historyLength - 1) + 1;
        if (voicingCountdown_++ >= voicingPeriod - 1) {
            voicingCountdown_ = 0;
            analyseVoicing();
        }
    }
    if (++decimationPhase_ >= decimation_)
        decimationPhase_ = 0;
}

void DeEsser::followLevels(Trackers& t, const BandPeaks& peaks) const noexcept
{
    t.lowPeak = std::max(t.lowPeak * peakDecayCoefficient_, peaks.lowMagnitude);
    t.sibilantPeak = std::max(t.sibilantPeak * peakDecayCoefficient_, peaks.sibilantMagnitude);

    t.lowPower += (peaks.lowSquare - t.lowPower) * powerFactor_;
    t.midPower += (peaks.midSquare - t.midPower) * powerFactor_;
    t.sibilantPower += (peaks.sibilantSquare - t.sibilantPower) * powerFactor_;
    t.airPower += (peaks.airSquare - t.airPower) * powerFactor_;
    t.fullPower4ms += (peaks.peakPower - t.fullPower4ms) * powerFactor_;
    t.fullPower30ms += (peaks.peakPower - t.fullPower30ms) * slowPowerFactor_;

    // Dominance with hysteresis: on above the low peak, off below −3 dB of it.
    if (t.sibilantPeak > t.lowPeak)
        t.sibilantDominant = true;
    else if (t.sibilantPeak < dominanceReleaseRatio * t.lowPeak)
        t.sibilantDominant = false;
}

double DeEsser::reductionOf(Trackers& t, double peakPower) const noexcept
{
    const double S = t.sibilantPower;
    // Sibilant amplitude over the low and mid bands.
    const double balance = std::sqrt(S / (t.lowPower + 0.5 * t.midPower + tiny));
    // Fricative from a balance of 1.5 on (fully at 4); a meaningful share of the whole from 15 %.
    const double fricative = (balance - 1.5) / 2.5;
    const double share = (S / (t.fullPower4ms + tiny) - 0.15) / 0.4;

    // A transient onset: the peak power jumps 18 dB above its 30 ms average, or the 4 ms average
    // 6 dB above it. For the next 3 ms nothing is cut, so attacks of consonants stay intact.
    const double slow = t.fullPower30ms + tiny;
    const bool transient = (transientPeakRatio * slow < peakPower) || (transientLevelRatio * slow < t.fullPower4ms);
    if (transient && !t.transientSeen)
        t.transientHold = transientHoldLength_;
    t.transientSeen = transient;

    if (t.transientHold > 0) {
        --t.transientHold;
        return 0.0;
    }
    if (!t.sibilantDominant)
        return 0.0;
    const double voiced = smoothstep((voicing_ - 0.45) / 0.45);
    const double tilt = smoothstep((S / (S + t.airPower + tiny) - 0.2) / 0.45);
    const double level = smoothstep((balance - 0.75) / 1.25);
    // Strongly voiced sound keeps only 5 % of the reduction unless the sibilance is clearly fricative.
    return (1.0 - 0.95 * voiced * (1.0 - smoothstep(fricative))) * tilt * level * smoothstep(share);
}

void DeEsser::analyseVoicing() noexcept
{
    double measure = 0.0;
    if (historyFill_ >= voicingMinimumFill)
        for (const Channel& ch : channels_)
            measure = std::max(measure, channelVoicing(ch));
    voicing_ = measure;
}

double DeEsser::channelVoicing(const Channel& channel) const noexcept
{
    // Unroll the circular history, newest first: h[j] is the entry j decimated samples back.
    double h[voicingMinimumFill];
    const int newest = (historyWrite_ - 1 + historyLength) % historyLength;
    for (int j = 0, at = newest; j < voicingMinimumFill; ++j, at = at == 0 ? historyLength - 1 : at - 1)
        h[j] = channel.history[static_cast<std::size_t>(at)];

    double energy0 = 0.0;
    for (int j = 0; j < correlationWindow; ++j)
        energy0 += h[j] * h[j];
    if (energy0 < tiny)
        return 0.0;

    // Normalised autocorrelation over lags covering 420 Hz down to 75 Hz at the decimated rate.
    const double decimatedRateHz = sampleRateHz_ / decimation_;
    int firstLag = static_cast<int>(std::trunc(decimatedRateHz / 420.0));
    if (firstLag < 2)
        firstLag = 1;
    const int lastLag = std::min(maxLag, static_cast<int>(std::trunc(decimatedRateHz / 75.0)));

    // Every second lag: each sum adds its terms in ascending j, as one lag after the other does.
    double best = 0.0;
    if (lastLag >= firstLag) {
        const int lagCount = (lastLag - firstLag) / 2 + 1;
        double energies[maxLag];
        double crosses[maxLag];
        lags_->steppedLagSums(h, correlationWindow, firstLag, firstLag + 2 * (lagCount - 1), energies, crosses);
        for (int q = 0; q < lagCount; ++q)
            best = std::max(best, crosses[q] / std::sqrt(energies[q] * energy0 + tiny * tiny));
    }
    return std::min(best, 1.0);
}

} // namespace zel::dsp
