#include "dsp/de_esser.h"

#include <algorithm>
#include <cmath>

#include "dsp/dsp_helpers.h"

namespace zel::dsp {

namespace {

// 1/Q of the two sections of a fourth-order Butterworth pair: 2·cos(π/8) and 2·cos(3π/8).
constexpr double butterworthInverseQ1 = 0.7653668647301796;
constexpr double butterworthInverseQ2 = 1.8477590650225735;

constexpr double decibelsToNepers = 0.11512925464970229; // ln(10) / 20
constexpr double maxCutDb = 12.0;                         // at depth 1
constexpr double tiny = 1e-24;                            // floor of every power ratio

// The voicing analysis correlates windows of 120 decimated samples over lags of up to 112.
constexpr int correlationWindow = 120;
constexpr int maxLag = 112;
constexpr int voicingMinimumFill = correlationWindow + maxLag; // 232 entries
constexpr int voicingPeriod = 32;                              // decimated samples between analyses

/// s(x) = x²(3 − 2x) on a value already clamped to 0..1.
double shape(double x) noexcept { return x * x * (3.0 - 2.0 * x); }
double unit(double x) noexcept { return std::clamp(x, 0.0, 1.0); }

} // namespace

void DeEsser::prepare(double sampleRateHz) noexcept
{
    const double fs = (std::isfinite(sampleRateHz) && sampleRateHz >= 22050.0 && sampleRateHz <= 192000.0)
                          ? sampleRateHz
                          : 48000.0;
    sampleRateHz_ = fs;

    // The air band starts at 11 kHz, lowered in proportion below 26 kHz so that it stays under Nyquist.
    const double airHz = 11000.0 * std::min(fs / 26000.0, 1.0);
    {
        auto& s = sections_;
        s[lowPass1200a].coefficients = BiquadCoefficients::lowPass(1200.0, fs, butterworthInverseQ1);
        s[lowPass1200b].coefficients = BiquadCoefficients::lowPass(1200.0, fs, butterworthInverseQ2);
        s[highPass3500a].coefficients = BiquadCoefficients::highPass(3500.0, fs, butterworthInverseQ1);
        s[highPass3500b].coefficients = BiquadCoefficients::highPass(3500.0, fs, butterworthInverseQ2);
        s[lowPass9500a].coefficients = BiquadCoefficients::lowPass(9500.0, fs, butterworthInverseQ1);
        s[lowPass9500b].coefficients = BiquadCoefficients::lowPass(9500.0, fs, butterworthInverseQ2);
        s[highPassAirA].coefficients = BiquadCoefficients::highPass(airHz, fs, butterworthInverseQ1);
        s[highPassAirB].coefficients = BiquadCoefficients::highPass(airHz, fs, butterworthInverseQ2);
        s[bandPass2200].coefficients = BiquadCoefficients::bandPass(2200.0, fs, 0.8);
        s[cut5000].coefficients = BiquadCoefficients::bandPass(5000.0, fs, 1.7);
        s[cut7500].coefficients = BiquadCoefficients::bandPass(7500.0, fs, 1.7);
    }

    factor4ms_ = onePoleFactor(0.004, fs);
    factor30ms_ = onePoleFactor(0.030, fs);
    peakDecay_ = onePoleCoefficient(0.002, fs);
    attackFactor_ = onePoleFactor(0.001, fs);
    releaseFactor_ = onePoleFactor(0.045, fs);

    // The voicing histories run at about 8 kHz; the transient hold lasts 3 ms.
    decimation_ = static_cast<std::int32_t>(std::max(1L, std::lround(fs / 8000.0)));
    transientHoldLength_ = static_cast<std::int32_t>(std::max(1L, std::lround(0.003 * fs)));
    enabled_ = true;
    reset();
}

void DeEsser::reset() noexcept
{
    for (StereoBiquadSection& s : sections_)
        s.clear();
    for (Channel& ch : channels_)
        ch.history.fill(0.0);
    lowPower_ = midPower_ = sibilantPower_ = airPower_ = 0.0;
    fullPower4ms_ = fullPower30ms_ = 0.0;
    lowPeak_ = sibilantPeak_ = 0.0;
    voicing_ = 0.0;
    cutGain_ = 1.0;
    decimationPhase_ = historyWrite_ = historyFill_ = voicingCountdown_ = transientHold_ = 0;
    sibilantDominant_ = false;
    transientSeen_ = false;
}

void DeEsser::process(const float* inputLeft, const float* inputRight, float* outputLeft, float* outputRight,
                      std::int32_t count, double depth) noexcept
{
    if (count <= 0)
        return;
    depth = std::isfinite(depth) ? std::clamp(depth, 0.0, 1.0) : 0.0;
    const float* inputs[2] = {inputLeft, inputRight};
    float* outputs[2] = {outputLeft, outputRight};

    for (std::int32_t i = 0; i < count; ++i) {
        double x[2];
        // Largest values across both channels: the detector is linked.
        double peakPower = 0.0, lowMagnitude = 0.0, sibilantMagnitude = 0.0;
        double sibilantSquare = 0.0, airSquare = 0.0, lowSquare = 0.0, midSquare = 0.0;

        for (int c = 0; c < 2; ++c)
            x[c] = inputs[c] ? finiteOrZero(static_cast<double>(inputs[c][i])) : 0.0;
        auto& s = sections_;
        const DoublePair input{x[0], x[1]};
        const DoublePair lows = s[lowPass1200b].process(s[lowPass1200a].process(input));
        const DoublePair sibilants =
            s[lowPass9500b].process(s[lowPass9500a].process(s[highPass3500b].process(s[highPass3500a].process(input))));
        const DoublePair airs = s[highPassAirB].process(s[highPassAirA].process(input));
        const DoublePair mids = s[bandPass2200].process(input);
        for (int c = 0; c < 2; ++c) {
            const double low = lows[c];
            const double sibilant = sibilants[c];
            const double air = airs[c];
            const double mid = mids[c];
            if (decimationPhase_ == 0)
                channels_[static_cast<std::size_t>(c)].history[static_cast<std::size_t>(historyWrite_)] =
                    0.5 * mid + low;

            peakPower = std::max(peakPower, x[c] * x[c]);
            lowMagnitude = std::max(lowMagnitude, std::fabs(low));
            sibilantMagnitude = std::max(sibilantMagnitude, std::fabs(sibilant));
            sibilantSquare = std::max(sibilantSquare, sibilant * sibilant);
            airSquare = std::max(airSquare, air * air);
            lowSquare = std::max(lowSquare, low * low);
            midSquare = std::max(midSquare, mid * mid);
        }

        if (!enabled_) {
            // Not prepared yet: the detector filters run, the audio passes untouched.
            for (int c = 0; c < 2; ++c)
                if (outputs[c])
                    outputs[c][i] = static_cast<float>(x[c]);
            continue;
        }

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

        lowPeak_ = std::max(lowPeak_ * peakDecay_, lowMagnitude);
        sibilantPeak_ = std::max(sibilantPeak_ * peakDecay_, sibilantMagnitude);

        lowPower_ += (lowSquare - lowPower_) * factor4ms_;
        midPower_ += (midSquare - midPower_) * factor4ms_;
        sibilantPower_ += (sibilantSquare - sibilantPower_) * factor4ms_;
        airPower_ += (airSquare - airPower_) * factor4ms_;
        fullPower4ms_ += (peakPower - fullPower4ms_) * factor4ms_;
        fullPower30ms_ += (peakPower - fullPower30ms_) * factor30ms_;

        // Dominance with hysteresis: on above the low peak, off below 0.707 (−3 dB) of it.
        if (sibilantPeak_ > lowPeak_)
            sibilantDominant_ = true;
        else if (sibilantPeak_ < 0.707 * lowPeak_)
            sibilantDominant_ = false;

        const double S = sibilantPower_;
        // Sibilant amplitude over the low and mid bands.
        const double balance = std::sqrt(S / (lowPower_ + 0.5 * midPower_ + tiny));
        const double fricative = unit((balance - 1.5) / 2.5);
        const double share = unit((S / (fullPower4ms_ + tiny) - 0.15) / 0.4);

        // A transient onset: the peak power jumps 18 dB above its 30 ms average, or the 4 ms average
        // 6 dB above it. For the next 3 ms nothing is cut, so attacks of consonants stay intact.
        const double slow = fullPower30ms_ + tiny;
        const bool transient = (64.0 * slow < peakPower) || (4.0 * slow < fullPower4ms_);
        if (transient && !transientSeen_)
            transientHold_ = transientHoldLength_;
        transientSeen_ = transient;

        double reduction = 0.0;
        if (transientHold_ > 0) {
            --transientHold_;
        } else if (sibilantDominant_) {
            const double voiced = shape(unit((voicing_ - 0.45) / 0.45));
            const double tilt = shape(unit((S / (S + airPower_ + tiny) - 0.2) / 0.45));
            const double level = shape(unit((balance - 0.75) / 1.25));
            // Strongly voiced sound keeps only 5 % of the reduction unless the sibilance is clearly fricative.
            reduction = (1.0 - 0.95 * voiced * (1.0 - shape(fricative))) * tilt * level * shape(share);
        }

        const double target =
            (depth == 0.0 || reduction == 0.0) ? 1.0 : std::exp(-decibelsToNepers * maxCutDb * depth * reduction);
        cutGain_ += (target - cutGain_) * (cutGain_ > target ? attackFactor_ : releaseFactor_);
        if (depth == 0.0)
            cutGain_ = 1.0;

        // Two peaking cuts: y = x + (g − 1)·bandpass(x) has gain g at the band's centre and 1 far from it.
        const double m = cutGain_ - 1.0;
        const DoublePair y1 = input + m * s[cut5000].process(input);
        const DoublePair y = y1 + m * s[cut7500].process(y1);
        for (int c = 0; c < 2; ++c)
            if (outputs[c])
                outputs[c][i] = depth > 0.0 ? static_cast<float>(y[c]) : static_cast<float>(x[c]);
    }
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
    const int newest = historyWrite_ - 1 + historyLength;
    for (int j = 0; j < voicingMinimumFill; ++j)
        h[j] = channel.history[static_cast<std::size_t>((newest - j) % historyLength)];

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

    // Four lags at a time: each sum keeps its own order (so the result is that of one lag after
    // the other), but the four independent chains of additions overlap in the pipeline.
    double best = 0.0;
    int lag = firstLag;
    const auto keep = [&](double cross, double energy) {
        best = std::max(best, cross / std::sqrt(energy * energy0 + tiny * tiny));
    };
    for (; lag + 6 <= lastLag; lag += 8) {
        double e0 = 0.0, e1 = 0.0, e2 = 0.0, e3 = 0.0, c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
        for (int j = 0; j < correlationWindow; ++j) {
            const double now = h[j];
            const double* older = h + j + lag;
            e0 += older[0] * older[0];
            c0 += now * older[0];
            e1 += older[2] * older[2];
            c1 += now * older[2];
            e2 += older[4] * older[4];
            c2 += now * older[4];
            e3 += older[6] * older[6];
            c3 += now * older[6];
        }
        keep(c0, e0);
        keep(c1, e1);
        keep(c2, e2);
        keep(c3, e3);
    }
    for (; lag <= lastLag; lag += 2) {
        double energy = 0.0, cross = 0.0;
        for (int j = 0; j < correlationWindow; ++j) {
            const double older = h[j + lag];
            energy += older * older;
            cross += h[j] * older;
        }
        keep(cross, energy);
    }
    return std::min(best, 1.0);
}

} // namespace zel::dsp
