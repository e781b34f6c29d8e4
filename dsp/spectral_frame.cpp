#include "dsp/spectral_frame.h"
#include "dsp/fast_math.h"

#include <algorithm>
#include <bit>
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

    // The peak sums read Q up to the last band's top bin and the 5 kHz bin (the tonal energy and
    // peak score only count peaks up to 5 kHz, whose valleys lie below them).
    featureLastBin_ = std::min(std::max(bandEdges_[spectralBandCount] - 1, bins_.hz5000), binCount() - 1);

    kernels_ = &simd::spectralKernels(simd::bestVectorPath());
    const auto m = static_cast<std::size_t>(binCount());
    power_.assign(m, 0.0);
    peakRemoved_.assign(m, 0.0);
    peaks_.assign(m, 0);
    maxima_.assign((m + 63) / 64, 0);
    minima_.assign((m + 63) / 64, 0);
}

double SpectralFrame::sumRange(const std::vector<double>& v, int first, int last) const noexcept
{
    return kernels_->sum(v.data() + first, last - first + 1);
}

int SpectralFrame::listPeaks() noexcept
{
    // Strict local maxima, ascending; a spectrum without one gets the middle bin as its only peak.
    const int m = binCount();
    const double* p = power_.data();
    int* peaks = peaks_.data();
    int count = 0;
    for (int k = 1; k <= m - 2; ++k) {
        peaks[count] = k;
        count += static_cast<int>(p[k] > p[k - 1]) & static_cast<int>(p[k] > p[k + 1]);
    }
    if (count == 0)
        peaks[count++] = m / 2;
    return count;
}

namespace {

/// One pass over p[first..last]: the first index of the smallest value, the largest value from
/// `first` up to it and the largest value from it to `last`.
struct ValleyScan {
    int valley;
    double maxBefore;
    double maxAfter;
};

ValleyScan scanValley(const double* p, int first, int last) noexcept
{
    double smallest = p[first];
    double running = smallest;
    ValleyScan scan{first, smallest, smallest};
    for (int k = first + 1; k <= last; ++k) {
        const double v = p[k];
        running = std::max(running, v);
        if (v < smallest) {
            smallest = v;
            scan.valley = k;
            scan.maxBefore = running;
            scan.maxAfter = v;
        } else {
            scan.maxAfter = std::max(scan.maxAfter, v);
        }
    }
    return scan;
}

/// The lowest set bit at or above `from` in the first `words` words of `bits`, or −1.
int firstBitFrom(const std::uint64_t* bits, std::size_t words, int from) noexcept
{
    std::size_t w = static_cast<std::size_t>(from / 64);
    if (w >= words)
        return -1;
    std::uint64_t word = bits[w] & (~std::uint64_t{0} << (from & 63));
    while (word == 0) {
        if (++w >= words)
            return -1;
        word = bits[w];
    }
    return static_cast<int>(64 * w) + std::countr_zero(word);
}

} // namespace

SpectralFrame::PeakSums SpectralFrame::analysePeaks(int lastBin) noexcept
{
    PeakSums sums;
    const int m = binCount();
    const std::vector<double>& p = power_;
    std::vector<double>& q = peakRemoved_; // P, copied by the extrema search below
    const auto at = [&](int k) { return p[static_cast<std::size_t>(k)]; };

    double tonalEnergy = 0.0;
    double peakScore = 0.0;
    // A peak reaches from the valley before it (the first lowest bin since the previous peak) to
    // the valley after it (the first lowest bin before the next peak, or the end); its height is
    // the largest value in between.
    const auto judgePeak = [&](int peak, int valley, int right, double height) {
        const double base = at(valley) + at(right);
        const double ratio = base > 0.0 ? height / base : 0.0;
        if (ratio < tonalPeakRatio)
            return;
        if (peak >= bins_.hz300 && peak <= bins_.hz5000) {
            double sum = 0.0; // a short run: in bin order
            for (int k = valley; k <= right; ++k)
                sum += at(k);
            tonalEnergy += sum;
        }
        if (peak >= bins_.hz100 && peak <= bins_.hz4000)
            peakScore += fastmath::pow(ratio, 0.2);
        if (valley < right) {
            // Replace the peak by a straight line between its valleys.
            const double span = static_cast<double>(right - valley);
            for (int k = valley; k <= right; ++k)
                q[static_cast<std::size_t>(k)] =
                    at(valley) + (at(right) - at(valley)) * static_cast<double>(k - valley) / span;
        }
    };

    // A search ending before the last bin first looks at the bins up to a word past it: when they
    // hold no ties, a valley past lastBin and a peak after that one, the search below ends at that
    // valley and the valleys and peaks it meets are those of the whole spectrum (its last peak's
    // valley is the one before the next peak, the spectrum strictly falling and rising between).
    // Otherwise the whole spectrum is searched.
    std::size_t words = maxima_.size();
    bool ties = true;
    if (lastBin < m - 1) {
        const int prefix = ((lastBin + 1) / 64 + 2) * 64;
        if (prefix < m) {
            ties = kernels_->extrema(p.data(), prefix, maxima_.data(), minima_.data(), q.data());
            words = static_cast<std::size_t>(prefix / 64);
            const int cut = ties ? -1 : firstBitFrom(minima_.data(), words, lastBin + 1);
            if (cut < 0 || firstBitFrom(maxima_.data(), words, cut + 1) < 0) {
                ties = true;
                words = maxima_.size();
            }
        }
    }
    if (words == maxima_.size())
        ties = kernels_->extrema(p.data(), m, maxima_.data(), minima_.data(), q.data());
    bool anyPeak = false;
    for (std::size_t w = 0; w < words; ++w)
        anyPeak |= maxima_[w] != 0;
    if (!ties && anyPeak) {
        // No two neighbouring bins are equal: between two peaks the spectrum falls to one strict
        // minimum and rises again, so the valleys are the strict minima (or the first and last
        // bin where the spectrum rises from the start or falls to the end) and a peak is its own
        // height. The same valleys and heights as the search below, found from the extrema alone.
        // The search ends at the first valley past lastBin: the peaks after it start there.
        int valley = 0;
        int peak = -1;
        for (std::size_t w = 0; w < words && valley <= lastBin; ++w) {
            std::uint64_t bits = maxima_[w] | minima_[w];
            while (bits != 0) {
                const int k = static_cast<int>(64 * w) + std::countr_zero(bits);
                bits &= bits - 1;
                if ((maxima_[w] >> (k & 63) & 1u) != 0) {
                    peak = k;
                    continue;
                }
                if (peak >= 0)
                    judgePeak(peak, valley, k, at(peak));
                peak = -1;
                valley = k;
                if (valley > lastBin)
                    break;
            }
        }
        if (peak >= 0 && valley <= lastBin)
            judgePeak(peak, valley, m - 1, at(peak));
    } else {
        // Every strict local maximum is a peak; a spectrum without one gets the middle bin as its
        // only peak. One pass finds the valleys and the maxima on both sides of each.
        const int peakCount = listPeaks();
        const ValleyScan first = scanValley(p.data(), 0, peaks_[0]);
        int valley = first.valley;
        double maxSinceValley = first.maxAfter;
        for (int i = 0; i < peakCount && valley <= lastBin; ++i) {
            const int peak = peaks_[static_cast<std::size_t>(i)];
            const int stop = i + 1 < peakCount ? peaks_[static_cast<std::size_t>(i + 1)] : m;
            const ValleyScan scan = scanValley(p.data(), peak, stop - 1);
            judgePeak(peak, valley, scan.valley, std::max(maxSinceValley, scan.maxBefore));
            valley = scan.valley;
            maxSinceValley = scan.maxAfter;
        }
    }
    sums.tonalEnergy = tonalEnergy;
    sums.peakScore = peakScore;
    kernels_->rangeSums(q.data(), bandEdges_.data(), spectralBandCount, sums.bandSums.data());
    sums.nonTonal = bins_.hz5000 < bins_.hz300 ? 0.0 : sumRange(q, bins_.hz300, bins_.hz5000);
    return sums;
}

FrameShape SpectralFrame::shapeOf(const PeakSums& sums, double scale) const noexcept
{
    FrameShape shape;
    shape.tonalEnergy = sums.tonalEnergy * scale;
    shape.peakScore = sums.peakScore;
    double shape1 = 0.0;
    double shape2 = 0.0;
    for (std::size_t j = 0; j < sums.bandSums.size(); ++j) {
        const double logEnergy = fastmath::log(sums.bandSums[j] * scale + 1e-9);
        shape1 += shapeWeights1_[j] * logEnergy;
        shape2 += shapeWeights2_[j] * logEnergy;
    }
    shape.shape1 = shape1;
    shape.shape2 = shape2;

    const double d1 = (shape1 - templateShape1) / templateSpread1;
    const double d2 = (shape2 - templateShape2) / templateSpread2;
    shape.templateLikelihood = std::exp(-(d1 * d1 + d2 * d2));

    const double nonTonal = sums.nonTonal * scale;
    // Tonality grows from 0, where the weighted peak score and the tonal-to-rest energy ratio add
    // up to 2, to 1 where they reach 6.
    shape.tonality =
        std::clamp((0.3 * shape.peakScore + shape.tonalEnergy / (nonTonal + 1e-12) - 2.0) * 0.25, 0.0, 1.0);
    // Near 0 for a non-tonal frame of the template's shape, 1 for any other non-tonal shape, up
    // to 1.5 for tonal frames.
    shape.score = 1.0 - shape.templateLikelihood + (shape.templateLikelihood + 0.5) * shape.tonality;
    return shape;
}

FrameShape SpectralFrame::analysePower() noexcept
{
    if (binCount() < 3)
        return {};
    return shapeOf(analysePeaks(binCount() - 1), 1.0);
}

void SpectralFrame::powerOfPackedPair(const std::complex<double>* packed) noexcept
{
    if (binCount() >= 3 && packed != nullptr)
        kernels_->pairPowerMax(packed, frameSize_, power_.data());
}

void SpectralFrame::powerOfSplitPair(const double* real, const double* imag) noexcept
{
    if (binCount() >= 3 && real != nullptr && imag != nullptr)
        kernels_->pairPowerMaxSplit(real, imag, frameSize_, power_.data());
}

FrameFeatures SpectralFrame::frameFeatures() noexcept
{
    FrameFeatures features;
    const int m = binCount();
    if (m < 3)
        return features;
    const std::vector<double>& p = power_;
    const double n2 = static_cast<double>(frameSize_) * static_cast<double>(frameSize_);

    const double e80 = bins_.hz10000 < bins_.hz80 ? 0.0 : sumRange(p, bins_.hz80, bins_.hz10000);
    const double e300 = bins_.hz5000 < bins_.hz300 ? 0.0 : sumRange(p, bins_.hz300, bins_.hz5000);
    // The whole spectrum: the 80 Hz..10 kHz sum and the bins below and above it.
    const double eAll = bins_.hz10000 < bins_.hz80
                            ? sumRange(p, 0, m - 1)
                            : (sumRange(p, 0, bins_.hz80 - 1) + e80) + sumRange(p, bins_.hz10000 + 1, m - 1);
    GovernorFeatures& governor = features.governor;
    governor.level = e80 / n2;
    governor.fraction = e80 / std::max(eAll, 1e-40);
    AttenuatorFeatures& attenuator = features.attenuator;
    attenuator.bandEnergy = e300;

    // A frame silent for both (score 1 either way) needs no peak analysis.
    const bool governorJudges = governor.carriesSignal();
    const bool attenuatorJudges = attenuator.bandEnergy > silentBandEnergy;
    if (!governorJudges && !attenuatorJudges) {
        std::copy(p.begin(), p.end(), peakRemoved_.begin());
        return features;
    }
    const PeakSums sums = analysePeaks(featureLastBin_);
    // A frame of (almost) no energy above 300 Hz is neither background nor foreground: score 1.
    if (attenuatorJudges)
        attenuator.score = shapeOf(sums, 1.0).score;
    if (!governorJudges)
        return features; // silent for the governor: score 1, everything else 0

    // The governor normalises so that the 300 Hz..5 kHz energy becomes 0.01·N²: its features then
    // do not depend on the level.
    const double scale = 0.01 * n2 / std::max(e300, 1e-40);
    std::array<double, spectralBandCount> bands{};
    kernels_->rangeSums(p.data(), bandEdges_.data(), spectralBandCount, bands.data());
    double total = 0.0;
    for (double& sum : bands) {
        sum *= scale;
        total += sum;
    }
    for (std::size_t j = 0; j < bands.size(); ++j)
        governor.logBandEnergies[j] = fastmath::log(bands[j] / std::max(total, 1e-40) + 1e-12);

    // Spectral flatness (geometric over arithmetic mean) from 300 Hz to 8 kHz.
    if (bins_.hz8000 >= bins_.hz300) {
        const int count = bins_.hz8000 - bins_.hz300 + 1;
        double logSum = 0.0;
        double sum = 0.0;
        kernels_->scaledLogSum(p.data() + bins_.hz300, count, scale, 1e-18, &logSum, &sum);
        const double c = static_cast<double>(count);
        governor.flatness = std::exp(logSum / c) / std::max(sum / c, 1e-18);
    }

    const FrameShape shape = shapeOf(sums, scale);
    governor.score = shape.score;
    governor.templateLikelihood = shape.templateLikelihood;
    governor.tonality = shape.tonality;
    return features;
}

AttenuatorFeatures SpectralFrame::attenuatorFeaturesOfPower() noexcept
{
    AttenuatorFeatures features;
    features.bandEnergy = bins_.hz5000 < bins_.hz300 ? 0.0 : sumRange(power_, bins_.hz300, bins_.hz5000);
    // A frame of (almost) no energy above 300 Hz is neither background nor foreground: score 1.
    if (features.bandEnergy > silentBandEnergy)
        features.score = shapeOf(analysePeaks(featureLastBin_), 1.0).score;
    else
        std::copy(power_.begin(), power_.end(), peakRemoved_.begin());
    return features;
}

AttenuatorFeatures SpectralFrame::attenuatorFeatures(const std::complex<double>* left,
                                                     const std::complex<double>* right) noexcept
{
    const int m = binCount();
    if (m < 3 || left == nullptr)
        return {};
    for (int k = 0; k < m; ++k) {
        const double l = binPower(left[k]);
        power_[static_cast<std::size_t>(k)] = right == nullptr ? l : std::max(l, binPower(right[k]));
    }
    return attenuatorFeaturesOfPower();
}

} // namespace zel::dsp
