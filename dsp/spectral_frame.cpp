#include "dsp/spectral_frame.h"
#include "dsp/fast_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "dsp/dsp_helpers.h"
#include "dsp/stage_contract.h"

namespace zel::dsp {

namespace {

// Shape coefficients of the background-noise template and its spread: the likelihood falls off as
// a Gaussian in the (c1, c2) plane around (−0.0625, −0.40625).
constexpr double templateShape1 = -0.0625;
constexpr double templateShape2 = -0.40625;
constexpr double templateSpread1 = 0.9375;
constexpr double templateSpread2 = 0.625;
// A peak is tonal when it stands 16 times above the sum of its two valleys (≈ 12 dB).
constexpr double tonalPeakRatio = 16.0;
// The attenuator variant's band energy up to which a frame counts as silent.
constexpr double silentBandEnergy = 1e-9;

double sumRange(const std::vector<double>& v, int first, int last) noexcept
{
    double sum = 0.0;
    for (int k = first; k <= last; ++k)
        sum += v[static_cast<std::size_t>(k)];
    return sum;
}

} // namespace

double spectralRateHz(double sampleRateHz) noexcept
{
    if (!std::isfinite(sampleRateHz))
        return 48000.0;
    return std::clamp(sampleRateHz, stageRates.lowestHz, stageRates.highestHz);
}

int spectralFrameSize(double sampleRateHz) noexcept
{
    // 35 ms is the shortest frame that still resolves the harmonics of a low voice.
    const double minimumSamples = 0.035 * spectralRateHz(sampleRateHz);
    int n = 8;
    while (static_cast<double>(n) < minimumSamples)
        n *= 2;
    return n;
}

int frequencyBin(double frequencyHz, int frameSize, double sampleRateHz) noexcept
{
    const double half = static_cast<double>(frameSize / 2);
    const double bin = std::floor(frequencyHz * static_cast<double>(frameSize) / sampleRateHz + 0.5);
    if (!(bin > 0.0))
        return 0;
    return static_cast<int>(std::min(bin, half));
}

std::vector<double> analysisWindow(int frameSize)
{
    // Hann window scaled by 4/3 so that, with the synthesis window below, overlapping frames at a
    // hop of N/4 reconstruct exactly: Σ wa·ws = (4/3)·0.5·Σ hann² = 1.
    std::vector<double> w(static_cast<std::size_t>(std::max(frameSize, 0)));
    const double n = static_cast<double>(frameSize);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = (4.0 / 3.0) * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / n));
    return w;
}

std::vector<double> synthesisWindow(int frameSize)
{
    std::vector<double> w(static_cast<std::size_t>(std::max(frameSize, 0)));
    const double n = static_cast<double>(frameSize);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = 0.5 * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / n));
    return w;
}

void SpectralFrame::prepare(double sampleRateHz, int frameSize)
{
    requireSampleRate(sampleRateHz, stageRates, "spectral frame: sample rate outside 8..192 kHz");
    if (!isPowerOfTwo(frameSize) || frameSize < 8)
        throw std::invalid_argument("spectral frame size must be a power of two of at least 8");
    const double fs = sampleRateHz;
    frameSize_ = frameSize;
    const auto bin = [&](double hz) { return frequencyBin(hz, frameSize, fs); };
    bins_ = {bin(100.0), bin(4000.0), bin(300.0), bin(5000.0), bin(80.0), bin(10000.0), bin(8000.0)};

    // Band frequencies spaced evenly in ln(f + 100): nearly logarithmic above 1 kHz, a little
    // wider than logarithmic at the low end, from 300 Hz to 10 kHz (or Nyquist if lower).
    const double low = std::log(400.0);
    const double high = std::log(std::min(10000.0, fs / 2.0) + 100.0);
    for (int i = 0; i <= spectralBandCount; ++i) {
        const double hz = std::exp(low + static_cast<double>(i) * (high - low) / spectralBandCount) - 100.0;
        bandEdges_[static_cast<std::size_t>(i)] = bin(hz);
    }

    // Cosine weights over the 17 log band energies (the first two terms of a DCT, ends halved):
    // each row adds up to 0, so c1 and c2 describe tilt and curvature independent of level.
    for (int j = 0; j < spectralBandCount; ++j) {
        const double end = (j == 0 || j == spectralBandCount - 1) ? 0.5 : 1.0;
        const double x = static_cast<double>(j) * std::numbers::pi;
        shapeWeights1_[static_cast<std::size_t>(j)] = std::cos(x / 16.0) * end / 16.0;
        shapeWeights2_[static_cast<std::size_t>(j)] = std::cos(x / 8.0) * end / 16.0;
    }

    const auto m = static_cast<std::size_t>(binCount());
    power_.assign(m, 0.0);
    peakRemoved_.assign(m, 0.0);
    peaks_.assign(m, 0);
}

FrameShape SpectralFrame::analysePower() noexcept
{
    FrameShape shape;
    const int m = binCount();
    if (m < 3)
        return shape;
    const std::vector<double>& p = power_;
    std::vector<double>& q = peakRemoved_;
    std::copy(p.begin(), p.end(), q.begin());
    const auto at = [&](int k) { return p[static_cast<std::size_t>(k)]; };

    // Strict local maxima, ascending; a spectrum without one gets the middle bin as its only peak.
    int peakCount = 0;
    for (int k = 1; k <= m - 2; ++k)
        if (at(k) > at(k - 1) && at(k) > at(k + 1))
            peaks_[static_cast<std::size_t>(peakCount++)] = k;
    if (peakCount == 0)
        peaks_[static_cast<std::size_t>(peakCount++)] = m / 2;

    const auto firstMinimum = [&](int first, int last) {
        int best = first;
        for (int k = first + 1; k <= last; ++k)
            if (at(k) < at(best))
                best = k;
        return best;
    };

    double tonalEnergy = 0.0;
    double peakScore = 0.0;
    int valley = firstMinimum(0, peaks_[0]);
    for (int i = 0; i < peakCount; ++i) {
        const int peak = peaks_[static_cast<std::size_t>(i)];
        const int stop = i + 1 < peakCount ? peaks_[static_cast<std::size_t>(i + 1)] : m;
        const int right = firstMinimum(peak, stop - 1);
        double height = at(valley);
        for (int k = valley + 1; k <= right; ++k)
            height = std::max(height, at(k));
        const double base = at(valley) + at(right);
        const double ratio = base > 0.0 ? height / base : 0.0;
        if (ratio >= tonalPeakRatio) {
            if (peak >= bins_.hz300 && peak <= bins_.hz5000)
                tonalEnergy += sumRange(p, valley, right);
            if (peak >= bins_.hz100 && peak <= bins_.hz4000)
                peakScore += fastmath::pow(ratio, 0.2);
            if (valley < right) {
                // Replace the peak by a straight line between its valleys.
                const double span = static_cast<double>(right - valley);
                for (int k = valley; k <= right; ++k)
                    q[static_cast<std::size_t>(k)] =
                        at(valley) + (at(right) - at(valley)) * static_cast<double>(k - valley) / span;
            }
        }
        valley = right;
    }
    shape.tonalEnergy = tonalEnergy;
    shape.peakScore = peakScore;

    double shape1 = 0.0;
    double shape2 = 0.0;
    for (int b = 0; b < spectralBandCount; ++b) {
        const auto j = static_cast<std::size_t>(b);
        const double energy = sumRange(q, bandEdges_[j], bandEdges_[j + 1] - 1) + 1e-9;
        const double logEnergy = fastmath::log(energy);
        shape1 += shapeWeights1_[j] * logEnergy;
        shape2 += shapeWeights2_[j] * logEnergy;
    }
    shape.shape1 = shape1;
    shape.shape2 = shape2;

    const double d1 = (shape1 - templateShape1) / templateSpread1;
    const double d2 = (shape2 - templateShape2) / templateSpread2;
    shape.templateLikelihood = std::exp(-(d1 * d1 + d2 * d2));

    const double nonTonal = bins_.hz5000 < bins_.hz300 ? 0.0 : sumRange(q, bins_.hz300, bins_.hz5000);
    // Tonality grows from 0, where the weighted peak score and the tonal-to-rest energy ratio add
    // up to 2, to 1 where they reach 6.
    shape.tonality = std::clamp((0.3 * peakScore + tonalEnergy / (nonTonal + 1e-12) - 2.0) * 0.25, 0.0, 1.0);
    // Near 0 for a non-tonal frame of the template's shape, 1 for any other non-tonal shape, up
    // to 1.5 for tonal frames.
    shape.score = 1.0 - shape.templateLikelihood + (shape.templateLikelihood + 0.5) * shape.tonality;
    return shape;
}

GovernorFeatures SpectralFrame::governorFeatures() noexcept
{
    GovernorFeatures features;
    const int m = binCount();
    if (m < 3)
        return features;
    std::vector<double>& p = power_;
    const double n2 = static_cast<double>(frameSize_) * static_cast<double>(frameSize_);

    const double e80 = bins_.hz10000 < bins_.hz80 ? 0.0 : sumRange(p, bins_.hz80, bins_.hz10000);
    const double e300 = bins_.hz5000 < bins_.hz300 ? 0.0 : sumRange(p, bins_.hz300, bins_.hz5000);
    const double eAll = sumRange(p, 0, m - 1);
    features.level = e80 / n2;
    features.fraction = e80 / std::max(eAll, 1e-40);
    if (!features.carriesSignal()) {
        std::copy(p.begin(), p.end(), peakRemoved_.begin());
        return features; // silent frame: score 1, everything else 0
    }

    // Normalise so that the 300 Hz..5 kHz energy becomes 0.01·N²: the features then do not depend
    // on the level.
    const double scale = 0.01 * n2 / std::max(e300, 1e-40);
    for (double& v : p)
        v *= scale;

    std::array<double, spectralBandCount> bands{};
    double total = 0.0;
    for (int b = 0; b < spectralBandCount; ++b) {
        const auto j = static_cast<std::size_t>(b);
        bands[j] = sumRange(p, bandEdges_[j], bandEdges_[j + 1] - 1);
        total += bands[j];
    }
    for (std::size_t j = 0; j < bands.size(); ++j)
        features.logBandEnergies[j] = fastmath::log(bands[j] / std::max(total, 1e-40) + 1e-12);

    // Spectral flatness (geometric over arithmetic mean) from 300 Hz to 8 kHz.
    if (bins_.hz8000 >= bins_.hz300) {
        double logSum = 0.0;
        double sum = 0.0;
        for (int k = bins_.hz300; k <= bins_.hz8000; ++k) {
            const double v = p[static_cast<std::size_t>(k)];
            logSum += fastmath::log(v + 1e-18);
            sum += v;
        }
        const double count = static_cast<double>(bins_.hz8000 - bins_.hz300 + 1);
        features.flatness = std::exp(logSum / count) / std::max(sum / count, 1e-18);
    }

    const FrameShape shape = analysePower();
    features.score = shape.score;
    features.templateLikelihood = shape.templateLikelihood;
    features.tonality = shape.tonality;
    return features;
}

AttenuatorFeatures SpectralFrame::attenuatorFeatures(const std::complex<double>* left,
                                                     const std::complex<double>* right) noexcept
{
    AttenuatorFeatures features;
    const int m = binCount();
    if (m < 3 || left == nullptr)
        return features;
    for (int k = 0; k < m; ++k) {
        const double l = binPower(left[k]);
        power_[static_cast<std::size_t>(k)] = right == nullptr ? l : std::max(l, binPower(right[k]));
    }
    const FrameShape shape = analysePower();
    features.bandEnergy = bins_.hz5000 < bins_.hz300 ? 0.0 : sumRange(power_, bins_.hz300, bins_.hz5000);
    // A frame of (almost) no energy above 300 Hz is neither background nor foreground: score 1.
    features.score = features.bandEnergy > silentBandEnergy ? shape.score : 1.0;
    return features;
}

} // namespace zel::dsp
