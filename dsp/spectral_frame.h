#pragma once
// The spectral frame shared by the background attenuator and the strength governor: the
// frame-size rule, the analysis and synthesis windows, the frequency layout (fixed bins and 17
// log-spaced bands from 300 Hz to 10 kHz) and the analysis of one power spectrum into frame
// features (tonal peaks, spectral shape, template likelihood, tonality and the foreground score).
// The transform itself is in fft.h.
//
// SpectralFrame keeps the stage contract (dsp/stage_contract.h) over stageRates: prepare sizes
// everything, the analyses allocate nothing.

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/nonblocking.h"
#include "dsp/simd/spectral_kernels.h"

namespace zel::dsp {

/// The rate the frame-size rule reads: clamped to stageRates, non-finite read as 48000.
double spectralRateHz(double sampleRateHz) noexcept;

/// Frame size N: the smallest power of two that is at least 8 and not below 0.035·fs
/// (fs as spectralRateHz gives it). 2048 at 44.1/48 kHz, 4096 at 88.2/96 kHz. The hop is N/4.
int spectralFrameSize(double sampleRateHz) noexcept;

/// bin(f) = floor(f·N/fs + 0.5), clamped to 0..N/2.
int frequencyBin(double frequencyHz, int frameSize, double sampleRateHz) noexcept;

/// Analysis window wa[i] = (4/3)·(0.5 − 0.5·cos(2π·(i + 0.5)/N)).
std::vector<double> analysisWindow(int frameSize);
/// Synthesis window ws[i] = 0.5·(0.5 − 0.5·cos(2π·(i + 0.5)/N)); with a hop of N/4 the products
/// wa·ws of overlapping frames add up to 1 at every sample.
std::vector<double> synthesisWindow(int frameSize);

/// Number of log-spaced bands between 300 Hz and 10 kHz.
inline constexpr int spectralBandCount = 17;

/// The fixed bins of a layout (bin(f) per frequencyBin).
struct SpectralBins {
    int hz100 = 0;
    int hz4000 = 0;
    int hz300 = 0;
    int hz5000 = 0;
    int hz80 = 0;    // governor only
    int hz10000 = 0; // governor only
    int hz8000 = 0;  // governor only
};

/// Shape, template, tonality and score of one frame (computed from the peak-removed spectrum Q).
struct FrameShape {
    double tonalEnergy = 0.0;        // T: energy of tonal peaks between 300 Hz and 5 kHz
    double peakScore = 0.0;          // S: Σ ρ^0.2 of tonal peaks between 100 Hz and 4 kHz
    double shape1 = 0.0;             // c1 = Σ u1[b]·ln Eb
    double shape2 = 0.0;             // c2 = Σ u2[b]·ln Eb
    double templateLikelihood = 0.0; // t
    double tonality = 0.0;           // τ, 0..1
    double score = 1.0;              // a = 1 − t + (t + 0.5)·τ, 0..1.5
};

/// A governor frame carries signal when its 80 Hz..10 kHz level and that band's share of the whole
/// spectrum lie above these floors; otherwise it is silence (or nothing but rumble) and is not judged.
inline constexpr double signalLevelFloor = 1e-20;
inline constexpr double signalFractionFloor = 1e-6;

/// Result of the governor variant.
struct GovernorFeatures {
    double level = 0.0;    // E80 / N²
    double fraction = 0.0; // share of the 80 Hz..10 kHz energy in the whole spectrum
    double score = 1.0;
    double templateLikelihood = 0.0;
    double tonality = 0.0;
    double flatness = 0.0;                                   // geometric over arithmetic mean, 300 Hz..8 kHz
    std::array<double, spectralBandCount> logBandEnergies{}; // normalised, before peak removal

    bool carriesSignal() const noexcept { return level > signalLevelFloor && fraction > signalFractionFloor; }
};

/// Result of the attenuator variant.
struct AttenuatorFeatures {
    double score = 1.0;
    double bandEnergy = 0.0; // Ps: unscaled energy of bins 300 Hz..5 kHz
};

/// Both variants of one frame, from one power spectrum.
struct FrameFeatures {
    GovernorFeatures governor;
    AttenuatorFeatures attenuator;
};

/// The frequency layout record with its work vectors and the two feature variants.
/// One per user; prepare() sizes everything, the analyses only touch what exists.
///
/// The tonal-peak analysis runs on the unscaled spectrum P, once per frame for both variants:
/// the governor's scaling (300 Hz..5 kHz energy to 0.01·N²) multiplies the peak-removed band
/// energies, the tonal energy and the non-tonal energy afterwards, which gives the features of the
/// scaled spectrum within rounding (a peak test may only differ where two neighbouring values are
/// equal after scaling but not before).
class SpectralFrame {
public:
    /// Fills the layout for frame size N at fs and sizes the work vectors. Refuses
    /// (std::invalid_argument) a rate outside stageRates and a `frameSize` that is not a power of
    /// two of at least 8.
    void prepare(double sampleRateHz, int frameSize);

    int frameSize() const noexcept { return frameSize_; }
    int binCount() const noexcept { return frameSize_ / 2 + 1; }
    const SpectralBins& bins() const noexcept { return bins_; }
    const std::array<int, spectralBandCount + 1>& bandEdges() const noexcept { return bandEdges_; }

    /// Power spectrum P (N/2 + 1 values). The governor's caller fills it before governorFeatures().
    std::span<double> power() noexcept { return power_; }
    /// Peak-removed spectrum Q, as the last analysis left it: every bin after analysePower(); after
    /// the feature analyses only the bins the features read (up to 10 kHz and 5 kHz), the others
    /// holding what the search left there.
    std::span<const double> peakRemoved() const noexcept { return peakRemoved_; }

    /// Tonal-peak analysis of P into Q, then shape, template, tonality and score from Q.
    FrameShape analysePower() noexcept VEXLO_NONBLOCKING;

    /// P = max(|XL|², |XR|²) from the transform of two real frames packed as left + i·right
    /// (N values, finite).
    void powerOfPackedPair(const std::complex<double>* packed) noexcept VEXLO_NONBLOCKING;

    /// As powerOfPackedPair, from the transform held split (real and imaginary parts, N each).
    void powerOfSplitPair(const double* real, const double* imag) noexcept VEXLO_NONBLOCKING;

    /// Both variants from P (filled by the caller), with one tonal-peak analysis.
    FrameFeatures frameFeatures() noexcept VEXLO_NONBLOCKING;

    /// Governor variant: P already holds the per-bin maximum of both channels' powers.
    GovernorFeatures governorFeatures() noexcept VEXLO_NONBLOCKING { return frameFeatures().governor; }

    /// Attenuator variant: P = max(|XL|², |XR|²) of the two spectra (N values each;
    /// `right` may be null for a single channel).
    AttenuatorFeatures attenuatorFeatures(const std::complex<double>* left,
                                          const std::complex<double>* right) noexcept VEXLO_NONBLOCKING;
    /// Attenuator variant from P (filled by the caller).
    AttenuatorFeatures attenuatorFeaturesOfPower() noexcept VEXLO_NONBLOCKING;

private:
    /// What the tonal-peak analysis of P leaves besides Q: the tonal energy T, the peak score S,
    /// the band sums of Q (without the 1e-9) and the non-tonal energy Qs.
    struct PeakSums {
        double tonalEnergy = 0.0;
        double peakScore = 0.0;
        std::array<double, spectralBandCount> bandSums{};
        double nonTonal = 0.0;
    };

    /// The analysis of the peaks whose valleys start at or below `lastBin` (m − 1: all of them):
    /// the sums read bins 0..featureLastBin_ of Q only, and no later peak touches those.
    PeakSums analysePeaks(int lastBin) noexcept;
    /// Shape, template, tonality and score of P·scale from the peak sums of P.
    FrameShape shapeOf(const PeakSums& sums, double scale) const noexcept;
    int listPeaks() noexcept;
    /// Σ v[first..last] (0 for an empty range), in the order of SpectralKernels::sum.
    double sumRange(const std::vector<double>& v, int first, int last) const noexcept;

    const simd::SpectralKernels* kernels_ = &simd::spectralKernels(simd::VectorPath::sse2);
    int frameSize_ = 0;
    SpectralBins bins_{};
    std::array<int, spectralBandCount + 1> bandEdges_{};
    int featureLastBin_ = 0; // the highest bin of Q the peak sums read
    std::array<double, spectralBandCount> shapeWeights1_{};
    std::array<double, spectralBandCount> shapeWeights2_{};
    std::vector<double> power_;
    std::vector<double> peakRemoved_;
    std::vector<int> peaks_;
    std::vector<std::uint64_t> maxima_; // strict local maxima of P, one bit per bin
    std::vector<std::uint64_t> minima_; // strict local minima
};

/// |X|² = re² + im², +∞ when either part is infinite. Inline: the spectral loops call it per bin.
inline double binPower(std::complex<double> x) noexcept
{
    const double re = x.real();
    const double im = x.imag();
    const double power = re * re + im * im;
    // A sum that is not NaN is already right (an infinite part makes it +∞); a NaN one is +∞ only
    // when a part is infinite (the other being NaN).
    if (!std::isnan(power))
        return power;
    return (std::isinf(re) || std::isinf(im)) ? HUGE_VAL : power;
}

} // namespace zel::dsp
