#include "dsp/frame_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <type_traits>

#include "dsp/dsp_helpers.h"

namespace zel::dsp {

namespace {

constexpr std::size_t kImagPadding = 64; // doubles

bool isPowerOfTwo(int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }

// Shape coefficients of the background-noise template and its spread: the likelihood falls off as
// a Gaussian in the (c1, c2) plane around (−0.0625, −0.40625).
constexpr double kTemplateShape1 = -0.0625;
constexpr double kTemplateShape2 = -0.40625;
constexpr double kTemplateSpread1 = 0.9375;
constexpr double kTemplateSpread2 = 0.625;
// A peak is tonal when it stands 16 times above the sum of its two valleys (≈ 12 dB).
constexpr double kTonalPeakRatio = 16.0;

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
    return std::clamp(sampleRateHz, 8000.0, 192000.0);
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

// ---------------------------------------------------------------------------------------------
// FFT

void Fft::prepare(int frameSize)
{
    if (!isPowerOfTwo(frameSize))
        throw std::invalid_argument("FFT size must be a power of two");
    size_ = 0;
    const auto n = static_cast<std::uint32_t>(frameSize);
    int bits = 0;
    while ((1u << bits) < n)
        ++bits;

    bitReversed_.assign(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t j = 0;
        for (int b = 0; b < bits; ++b)
            j |= ((i >> b) & 1u) << (bits - 1 - b);
        bitReversed_[i] = j;
    }

    // Twiddles of every stage laid out one after another, so that the butterflies of a stage of
    // length len read w_j = exp(−2πi·j/len), j = 0..len/2 − 1, contiguously. Each is the exact
    // cos/sin of its angle rather than a running product, which keeps the error at rounding level.
    const std::size_t count = n > 1 ? n - 1 : 0;
    twiddleReal_.assign(count, 1.0);
    twiddleImag_.assign(count, 0.0);
    twiddleImagInverse_.assign(count, 0.0);
    std::size_t offset = 0;
    for (std::uint32_t len = 2; len <= n; len *= 2) {
        for (std::uint32_t j = 0; j < len / 2; ++j) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(len);
            twiddleReal_[offset + j] = std::cos(angle);
            twiddleImag_[offset + j] = std::sin(angle);
            twiddleImagInverse_[offset + j] = -std::sin(angle);
        }
        offset += len / 2;
    }
    // One buffer holds both arrays. The imaginary part starts half a kilobyte past the real one
    // so that the two do not share cache sets (N·8 bytes is a multiple of 4 KiB for N ≥ 512).
    work_.assign(2 * static_cast<std::size_t>(n) + kImagPadding, 0.0);
    size_ = frameSize;
}

void Fft::forward(std::complex<double>* data) noexcept { transform(data, false); }

void Fft::inverse(std::complex<double>* data) noexcept { transform(data, true); }

namespace {

// Loads and stores of one double, or of two neighbouring ones as a DoublePair.
template <class T>
T load(const double* p) noexcept
{
    if constexpr (std::is_same_v<T, double>)
        return *p;
    else
        return loadPair(p);
}

template <class T>
void store(double* p, T v) noexcept
{
    if constexpr (std::is_same_v<T, double>)
        *p = v;
    else
        storePair(p, v);
}

// One radix-2 stage of length 2·half: (a, b) → (a + w·b, a − w·b) for b = a + half. The complex
// product is written out (std::complex multiplication adds NaN/∞ recovery we do not need).
template <class T>
void radix2Pass(double* re, double* im, std::size_t n, std::size_t half, const double* wRe,
                const double* wIm) noexcept
{
    constexpr std::size_t step = sizeof(T) / sizeof(double);
    for (std::size_t block = 0; block < n; block += 2 * half) {
        double* ar = re + block;
        double* ai = im + block;
        double* br = ar + half;
        double* bi = ai + half;
        for (std::size_t j = 0; j < half; j += step) {
            const T wr = load<T>(wRe + j);
            const T wi = load<T>(wIm + j);
            const T xr = load<T>(br + j);
            const T xi = load<T>(bi + j);
            const T vr = xr * wr - xi * wi;
            const T vi = xr * wi + xi * wr;
            const T ur = load<T>(ar + j);
            const T ui = load<T>(ai + j);
            store<T>(ar + j, ur + vr);
            store<T>(ai + j, ui + vi);
            store<T>(br + j, ur - vr);
            store<T>(bi + j, ui - vi);
        }
    }
}

// The four points of one radix-4 group, as (real, imaginary) pairs: x0..x3 in, results in place.
// First stage: (0, 1) and (2, 3) with w1; second stage: (0, 2) with w2, (1, 3) with w3.
template <class T>
struct Radix4Group {
    T r0, i0, r1, i1, r2, i2, r3, i3;

    void butterflies(T w1r, T w1i, T w2r, T w2i, T w3r, T w3i) noexcept
    {
        const T v1r = r1 * w1r - i1 * w1i;
        const T v1i = r1 * w1i + i1 * w1r;
        const T v3r = r3 * w1r - i3 * w1i;
        const T v3i = r3 * w1i + i3 * w1r;
        const T y0r = r0 + v1r;
        const T y0i = i0 + v1i;
        const T y1r = r0 - v1r;
        const T y1i = i0 - v1i;
        const T y2r = r2 + v3r;
        const T y2i = i2 + v3i;
        const T y3r = r2 - v3r;
        const T y3i = i2 - v3i;
        const T u2r = y2r * w2r - y2i * w2i;
        const T u2i = y2r * w2i + y2i * w2r;
        const T u3r = y3r * w3r - y3i * w3i;
        const T u3i = y3r * w3i + y3i * w3r;
        r0 = y0r + u2r;
        i0 = y0i + u2i;
        r2 = y0r - u2r;
        i2 = y0i - u2i;
        r1 = y1r + u3r;
        i1 = y1i + u3i;
        r3 = y1r - u3r;
        i3 = y1i - u3i;
    }
};

// Two consecutive radix-2 stages, of lengths 2·half and 4·half, in one pass (fusedPass): the four
// points j, j + half, j + 2·half, j + 3·half of a block of 4·half stay in registers between the
// stages. The butterflies and their order of operations are those of two radix2Pass calls. T is
// double, or DoublePair for two neighbouring j at once (half even).
// (w1Re, w1Im): the first stage's twiddles; (w2Re, w2Im): the second's.
template <class T>
void fusedPass(double* re, double* im, std::size_t n, std::size_t half, const double* w1Re, const double* w1Im,
               const double* w2Re, const double* w2Im) noexcept
{
    constexpr std::size_t step = sizeof(T) / sizeof(double);
    for (std::size_t block = 0; block < n; block += 4 * half) {
        double* r0 = re + block;
        double* i0 = im + block;
        double* r1 = r0 + half;
        double* i1 = i0 + half;
        double* r2 = r1 + half;
        double* i2 = i1 + half;
        double* r3 = r2 + half;
        double* i3 = i2 + half;
        for (std::size_t j = 0; j < half; j += step) {
            Radix4Group<T> g{load<T>(r0 + j), load<T>(i0 + j), load<T>(r1 + j), load<T>(i1 + j),
                             load<T>(r2 + j), load<T>(i2 + j), load<T>(r3 + j), load<T>(i3 + j)};
            g.butterflies(load<T>(w1Re + j), load<T>(w1Im + j), load<T>(w2Re + j), load<T>(w2Im + j),
                          load<T>(w2Re + j + half), load<T>(w2Im + j + half));
            store<T>(r0 + j, g.r0);
            store<T>(i0 + j, g.i0);
            store<T>(r1 + j, g.r1);
            store<T>(i1 + j, g.i1);
            store<T>(r2 + j, g.r2);
            store<T>(i2 + j, g.i2);
            store<T>(r3 + j, g.r3);
            store<T>(i3 + j, g.i3);
        }
    }
}

// The bit-reversal permutation and the first two stages (lengths 2 and 4) in one pass: each
// group of four takes its inputs straight from the permuted data. w holds the three twiddles of
// those stages (length 2: w[0]; length 4: w[1], w[2]).
void permuteAndFirstPass(const std::complex<double>* data, const std::uint32_t* reversed, double* re, double* im,
                         std::size_t n, const double* wRe, const double* wIm) noexcept
{
    for (std::size_t block = 0; block < n; block += 4) {
        const std::complex<double> x0 = data[reversed[block]];
        const std::complex<double> x1 = data[reversed[block + 1]];
        const std::complex<double> x2 = data[reversed[block + 2]];
        const std::complex<double> x3 = data[reversed[block + 3]];
        Radix4Group<double> g{x0.real(), x0.imag(), x1.real(), x1.imag(), x2.real(), x2.imag(), x3.real(), x3.imag()};
        g.butterflies(wRe[0], wIm[0], wRe[1], wIm[1], wRe[2], wIm[2]);
        re[block] = g.r0;
        im[block] = g.i0;
        re[block + 1] = g.r1;
        im[block + 1] = g.i1;
        re[block + 2] = g.r2;
        im[block + 2] = g.i2;
        re[block + 3] = g.r3;
        im[block + 3] = g.i3;
    }
}

} // namespace

void Fft::transform(std::complex<double>* data, bool inverse) noexcept
{
    if (size_ <= 1 || data == nullptr)
        return;
    const auto n = static_cast<std::size_t>(size_);
    double* re = work_.data();
    double* im = re + n + kImagPadding;

    // The inverse transform uses the conjugate twiddles exp(+2πi·j/len).
    const double* wRe = twiddleReal_.data();
    const double* wIm = inverse ? twiddleImagInverse_.data() : twiddleImag_.data();
    std::size_t offset = 0; // of the stage of length 2·half in the twiddle tables
    std::size_t half = 1;
    if (n >= 4) {
        permuteAndFirstPass(data, bitReversed_.data(), re, im, n, wRe, wIm);
        offset = 3;
        half = 4;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const std::complex<double> v = data[bitReversed_[i]];
            re[i] = v.real();
            im[i] = v.imag();
        }
    }
    for (; 4 * half <= n; half *= 4) {
        const std::size_t next = offset + half;
        fusedPass<DoublePair>(re, im, n, half, wRe + offset, wIm + offset, wRe + next, wIm + next);
        offset = next + 2 * half;
    }
    if (2 * half <= n) {
        if (half == 1)
            radix2Pass<double>(re, im, n, half, wRe + offset, wIm + offset);
        else
            radix2Pass<DoublePair>(re, im, n, half, wRe + offset, wIm + offset);
    }

    if (inverse) {
        const double scale = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i)
            data[i] = {re[i] * scale, im[i] * scale};
    } else {
        for (std::size_t i = 0; i < n; ++i)
            data[i] = {re[i], im[i]};
    }
}

void unpackTwoRealSpectra(std::complex<double>* packed, std::complex<double>* right, int frameSize) noexcept
{
    if (packed == nullptr || right == nullptr || frameSize < 1)
        return;
    const int half = frameSize / 2;
    for (int k = 0; k <= half; ++k) {
        // Bins 0..N/2 are written, and bin k reads only itself and bin N − k ≥ N/2.
        const std::complex<double> z = packed[k];
        const std::complex<double> mirror = std::conj(packed[k == 0 ? 0 : frameSize - k]);
        const std::complex<double> sum = z + mirror;
        const std::complex<double> difference = z - mirror;
        packed[k] = {0.5 * sum.real(), 0.5 * sum.imag()};
        right[k] = {0.5 * difference.imag(), -0.5 * difference.real()}; // (z − mirror)/(2i)
    }
}

// ---------------------------------------------------------------------------------------------
// Layout and features

void SpectralFrame::prepare(double sampleRateHz, int frameSize)
{
    if (!isPowerOfTwo(frameSize) || frameSize < 8)
        throw std::invalid_argument("spectral frame size must be a power of two of at least 8");
    const double fs = spectralRateHz(sampleRateHz);
    frameSize_ = frameSize;
    const auto bin = [&](double hz) { return frequencyBin(hz, frameSize, fs); };
    bins_ = {bin(100.0), bin(4000.0), bin(300.0), bin(5000.0), bin(80.0), bin(10000.0), bin(8000.0)};

    // Band frequencies spaced evenly in ln(f + 100): nearly logarithmic above 1 kHz, a little
    // wider than logarithmic at the low end, from 300 Hz to 10 kHz (or Nyquist if lower).
    const double low = std::log(400.0);
    const double high = std::log(std::min(10000.0, fs / 2.0) + 100.0);
    for (int i = 0; i <= kSpectralBandCount; ++i) {
        const double hz = std::exp(low + static_cast<double>(i) * (high - low) / kSpectralBandCount) - 100.0;
        bandEdges_[static_cast<std::size_t>(i)] = bin(hz);
    }

    // Cosine weights over the 17 log band energies (the first two terms of a DCT, ends halved):
    // each row adds up to 0, so c1 and c2 describe tilt and curvature independent of level.
    for (int j = 0; j < kSpectralBandCount; ++j) {
        const double end = (j == 0 || j == kSpectralBandCount - 1) ? 0.5 : 1.0;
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
        if (ratio >= kTonalPeakRatio) {
            if (peak >= bins_.hz300 && peak <= bins_.hz5000)
                tonalEnergy += sumRange(p, valley, right);
            if (peak >= bins_.hz100 && peak <= bins_.hz4000)
                peakScore += std::pow(ratio, 0.2);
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
    for (int b = 0; b < kSpectralBandCount; ++b) {
        const auto j = static_cast<std::size_t>(b);
        const double energy = sumRange(q, bandEdges_[j], bandEdges_[j + 1] - 1) + 1e-9;
        const double logEnergy = std::log(energy);
        shape1 += shapeWeights1_[j] * logEnergy;
        shape2 += shapeWeights2_[j] * logEnergy;
    }
    shape.shape1 = shape1;
    shape.shape2 = shape2;

    const double d1 = (shape1 - kTemplateShape1) / kTemplateSpread1;
    const double d2 = (shape2 - kTemplateShape2) / kTemplateSpread2;
    shape.templateLikelihood = std::exp(-(d1 * d1 + d2 * d2));

    const double nonTonal = bins_.hz5000 < bins_.hz300 ? 0.0 : sumRange(q, bins_.hz300, bins_.hz5000);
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
    if (!(features.level > 1e-20) || !(features.fraction > 1e-6)) {
        std::copy(p.begin(), p.end(), peakRemoved_.begin());
        return features; // silent frame: score 1, everything else 0
    }

    // Normalise so that the 300 Hz..5 kHz energy becomes 0.01·N²: the features then do not depend
    // on the level.
    const double scale = 0.01 * n2 / std::max(e300, 1e-40);
    for (double& v : p)
        v *= scale;

    std::array<double, kSpectralBandCount> bands{};
    double total = 0.0;
    for (int b = 0; b < kSpectralBandCount; ++b) {
        const auto j = static_cast<std::size_t>(b);
        bands[j] = sumRange(p, bandEdges_[j], bandEdges_[j + 1] - 1);
        total += bands[j];
    }
    for (std::size_t j = 0; j < bands.size(); ++j)
        features.logBandEnergies[j] = std::log(bands[j] / std::max(total, 1e-40) + 1e-12);

    // Spectral flatness (geometric over arithmetic mean) from 300 Hz to 8 kHz.
    if (bins_.hz8000 >= bins_.hz300) {
        double logSum = 0.0;
        double sum = 0.0;
        for (int k = bins_.hz300; k <= bins_.hz8000; ++k) {
            const double v = p[static_cast<std::size_t>(k)];
            logSum += std::log(v + 1e-18);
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
    features.score = features.bandEnergy > 1e-9 ? shape.score : 1.0;
    return features;
}

} // namespace zel::dsp
