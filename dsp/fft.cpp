#include "dsp/fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <type_traits>

#include "dsp/dsp_helpers.h"

namespace zel::dsp {

namespace {

// The imaginary work array starts this many doubles past the real one (see Fft::prepare).
constexpr std::size_t imagPaddingDoubles = 64;

} // namespace

void Fft::prepare(int frameSize, bool evenInverse)
{
    if (!isPowerOfTwo(frameSize))
        throw std::invalid_argument("FFT size must be a power of two");
    size_ = 0;
    if (frameSize >= largeSize) {
        // The radix-4 transform with the processor's vector path; the radix-2 tables stay empty.
        large_.prepare(frameSize, simd::bestVectorPath(), evenInverse);
        for (std::vector<double>* table : {&twiddleReal_, &twiddleImag_, &twiddleImagInverse_, &work_})
            table->clear();
        windowed_.clear();
        bitReversed_.clear();
        bitReversedEven_.clear();
        evenInverse_ = evenInverse;
        size_ = frameSize;
        return;
    }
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
    bitReversedEven_.clear();
    if (evenInverse)
        for (std::uint32_t r : bitReversed_)
            bitReversedEven_.push_back(std::min(r, (n - r) & (n - 1)));
    evenInverse_ = evenInverse;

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
    work_.assign(2 * static_cast<std::size_t>(n) + imagPaddingDoubles, 0.0);
    windowed_.assign(n, {});
    size_ = frameSize;
}

void Fft::forward(const std::complex<double>* in, std::complex<double>* out) noexcept
{
    transform(in, out, false, size_, bitReversed_.data());
}

void Fft::forwardOfLeading(const std::complex<double>* in, std::complex<double>* out, int leading) noexcept
{
    if (size_ >= largeSize && in != nullptr && out != nullptr)
        large_.forwardOfLeading(in, out, leading);
    else
        forward(in, out);
}

void Fft::forwardOfEnds(const std::complex<double>* in, std::complex<double>* out, int ends) noexcept
{
    if (size_ >= largeSize && in != nullptr && out != nullptr)
        large_.forwardOfEnds(in, out, ends);
    else
        forward(in, out);
}

Fft::SplitSpectrum Fft::forwardSplit(const std::complex<double>* in) noexcept
{
    if (size_ < 1 || in == nullptr)
        return {};
    if (size_ >= largeSize) {
        large_.forwardSplit(in);
        return {large_.splitReal(), large_.splitImag()};
    }
    double* re = work_.data();
    double* im = re + size_ + imagPaddingDoubles;
    if (size_ == 1) {
        re[0] = in[0].real();
        im[0] = in[0].imag();
    } else {
        transform(in, nullptr, false, size_, bitReversed_.data());
    }
    return {re, im};
}

Fft::SplitSpectrum Fft::forwardSplitWindowed(const float* left, const float* right, const double* window) noexcept
{
    if (size_ < 1 || left == nullptr || right == nullptr || window == nullptr)
        return {};
    if (size_ >= largeSize) {
        large_.forwardSplitWindowed(left, right, window);
        return {large_.splitReal(), large_.splitImag()};
    }
    for (std::size_t j = 0; j < windowed_.size(); ++j)
        windowed_[j] = {static_cast<double>(left[j]) * window[j], static_cast<double>(right[j]) * window[j]};
    return forwardSplit(windowed_.data());
}

void Fft::inverse(const std::complex<double>* in, std::complex<double>* out, int outputs) noexcept
{
    transform(in, out, true, outputs, bitReversed_.data());
}

void Fft::inverseOfEven(const std::complex<double>* in, std::complex<double>* out, int outputs) noexcept
{
    if (!evenInverse_ || size_ < 1 || in == nullptr || out == nullptr || outputs <= 0)
        return;
    if (size_ >= largeSize)
        large_.inverseOfEven(in, out, outputs);
    else
        transform(in, out, true, outputs, bitReversedEven_.data());
}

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
void radix2Pass(double* re, double* im, std::size_t n, std::size_t half, const double* wRe, const double* wIm) noexcept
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

void Fft::transform(const std::complex<double>* in, std::complex<double>* out, bool inverse, int outputs,
                    const std::uint32_t* reversed) noexcept
{
    if (size_ < 1 || in == nullptr || outputs <= 0 || (out == nullptr && (size_ == 1 || size_ >= largeSize)))
        return;
    if (size_ == 1) {
        out[0] = in[0];
        return;
    }
    if (size_ >= largeSize) {
        if (inverse)
            large_.inverse(in, out, outputs);
        else
            large_.forward(in, out);
        return;
    }
    const std::complex<double>* data = in;
    const auto n = static_cast<std::size_t>(size_);
    double* re = work_.data();
    double* im = re + n + imagPaddingDoubles;

    // The inverse transform uses the conjugate twiddles exp(+2πi·j/len).
    const double* wRe = twiddleReal_.data();
    const double* wIm = inverse ? twiddleImagInverse_.data() : twiddleImag_.data();
    std::size_t offset = 0; // of the stage of length 2·half in the twiddle tables
    std::size_t half = 1;
    if (n >= 4) {
        permuteAndFirstPass(data, reversed, re, im, n, wRe, wIm);
        offset = 3;
        half = 4;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const std::complex<double> v = data[reversed[i]];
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

    if (out == nullptr)
        return;
    const std::size_t written = std::min((static_cast<std::size_t>(outputs) + 3) & ~std::size_t{3}, n);
    if (inverse) {
        const double scale = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < written; ++i)
            out[i] = {re[i] * scale, im[i] * scale};
    } else {
        for (std::size_t i = 0; i < written; ++i)
            out[i] = {re[i], im[i]};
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

} // namespace zel::dsp
