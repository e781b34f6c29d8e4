#pragma once
// The adaptive plosive reducer's block kernels (see dsp/plosive_reducer.h). The stage works in
// blocks of frames with both channels interleaved (left, right), so that the two channels are the
// lanes of one vector: the linear recursions run sample by sample over a block, and everything that
// does not feed back (levels, logarithms, powers of ten, square roots, divisions, the resonance fit,
// the clamped ratios) runs over the block in four-lane vectors. Every lane computes exactly what
// the per-sample code computes, with the same operations in the same order; one build per
// instruction set (plosive_kernels_sse2.cpp, plosive_kernels_avx2.cpp).

#include <cstdint>

#include "dsp/simd/isa.h"
#include "dsp/simd/vector_path.h"

namespace zel::dsp::simd {

/// Frames per kernel call; the stage cuts longer calls into blocks of this many.
inline constexpr int plosiveBlockFrames = 256;

/// The crossover detector's level sits this far above the band's level relative to the threshold,
/// so that a level floored at 0 lies below the compressor's knee (which starts 1.5 dB below it)
/// and gains 0 dB.
inline constexpr double plosiveLevelOffsetDb = 1.6;

/// A template is captured when the onset score (a residual standing out of the prediction, a rising
/// level, little high band) passes this value in steady voice.
inline constexpr double plosiveLockScoreAbove = 0.2;

/// A decaying low resonance counts once its smoothed verdict passes this value (it held for
/// several ms).
inline constexpr double plosiveResonanceAbove = 0.97;

/// The crossover detector of both channels: a third-order Butterworth low-pass and the powers,
/// level and 4:1 soft-knee compressor on it. Coefficients are the same for both channels; the state
/// has one lane per channel.
struct PlosiveCrossover {
    double b = 0.0, a1 = 0.0;                       // first-order low-pass
    double b0 = 0.0, c1 = 0.0, c2 = 0.0;            // second-order low-pass, Q = 1: numerator b0·(1, 2, 1)
    double powerCoefficient = 0.0;                  // 2 ms: full and low band power
    double attackCoefficient = 0.0;                 // 1 ms: the level rises
    double releaseCoefficient = 0.0;                // 100 ms: the level falls
    double lastOut[2] = {}, s1[2] = {}, s2[2] = {}; // the first-order section's input is the frame before
    double power[4] = {};                           // full band left, right; low band left, right
    double level[2] = {};                           // smoothed level in dB above the threshold

    /// Zero state, the coefficients kept.
    void clearState() noexcept
    {
        *this = PlosiveCrossover{b, a1, b0, c1, c2, powerCoefficient, attackCoefficient, releaseCoefficient};
    }
};

/// The residual analyser's recursions of both channels: coefficients exp(−1/(τ·fs)) and lane state.
struct PlosiveAnalyserLanes {
    double fastPower = 0.0;                      // 3 ms: G power and low-pass power
    double slowPower = 0.0;                      // 120 ms: the same, slow
    double highBandPower = 0.0;                  // 10 ms: power above 600 Hz
    double resonanceSmoothing = 0.0;             // 2 ms: the smoothed resonance verdict
    double highPass = 0.0;                       // exp(−2π·600/fs)
    double highPass1[2] = {}, highPass2[2] = {}; // outputs of the two one-pole high-passes
    double highBand[2] = {};                     // 10 ms power of the high-passed input
    double boxSum1[2] = {}, boxSum2[2] = {};
    double previousG[2] = {};
    double cycleEnergy[2] = {}; // G² summed since the last upward zero crossing
    double gPower[4] = {};      // fast left, right; slow left, right
    double lowPassPower[4] = {};
    double resonance[2] = {};

    /// Zero state, the coefficients kept.
    void clearState() noexcept
    {
        *this = PlosiveAnalyserLanes{fastPower, slowPower, highBandPower, resonanceSmoothing, highPass};
    }
};

/// Decision bounds of the resonance fit: the cosine u and the square of the decay ρ over the fit lag
/// whose frequency and decay time lie in the pop's ranges, and the smallest low-band power ratio
/// whose square root passes the crest limit.
struct PlosiveFitBounds {
    double cosineLow = 0.0, cosineHigh = 0.0;
    double decaySquareLow = 0.0, decaySquareHigh = 0.0;
    double crestRatio = 0.0;
};

/// One block of the analyser. All frame arrays are interleaved (left, right).
struct PlosiveAnalyserBlock {
    const double* input = nullptr; // count frames, with boxLength earlier frames before them
    double* boxSums = nullptr;     // the first box's sums: count frames written, boxLength before read
    double* lowPass = nullptr;     // the double box output C: count frames written, delay and 3 lags before read
    int count = 0;
    int boxLength = 1;
    int fillFrames = 0;   // leading frames in which the boxes are still filling after a restart
    int gDelay = 0;       // G is C this many frames back
    int resonanceLag = 1; // d, the fit's spacing
    // The rings of the high-band ratio's inputs (2 per frame): they take the block's high-band
    // powers and 3 ms powers of G from ring frame ratioPosition on, with a wrap to the start (the
    // 3 ms power of G is kept there alone).
    double* highBandRing = nullptr;
    double* gFastRing = nullptr;
    int ratioRingFrames = 1;
    int ratioPosition = 0;
    // Outputs per frame.
    double* energy = nullptr;          // cycle energy after adding the frame's G²
    std::uint8_t* crossings = nullptr; // bit 0 left, bit 1 right: an upward zero crossing of G
    double* fastPowers = nullptr;      // 2 per frame: the 3 ms power of C
    double* slowPowers = nullptr;      // 4 per frame: the 120 ms power of G left, right, of C left, right
    double* resonance = nullptr;       // the smoothed resonance verdict
    // Bit 0 left, bit 1 right: the verdict may pass plosiveResonanceAbove in the block (where a bit
    // is clear, it passes it in no frame).
    std::uint8_t* resonanceAbove = nullptr;
};

/// The high-band power and the 3 ms power of G of recent frames (interleaved rings), from which the
/// high-band ratio q = clamp((high / G power − 0.0008)·500, 0, 1) of a frame and of the frame `lag`
/// earlier (50 ms) are taken where a prediction run needs them; the block's frames are in them too.
struct PlosiveRatioHistory {
    const double* highBand = nullptr;
    const double* gFast = nullptr;
    int frames = 1;   // ring length, more than lag + plosiveBlockFrames
    int position = 0; // ring frame of the block's first frame
    int lag = 1;
};

/// A run of samples of one channel: its inputs in the block's interleaved arrays, its outputs in the
/// channel's own plane.
struct PlosiveChannelRun {
    const double* g = nullptr;          // G
    const double* slowPowers = nullptr; // 4 per frame: the 120 ms power of G left, right, of C left, right
    PlosiveRatioHistory ratios;         // the 3 ms power of G, the smaller high-band ratio of now and 50 ms ago
    double* residual = nullptr;         // the channel's plane: sample k at [k]
    double* weights = nullptr;          // likewise
    int channel = 0;
    int begin = 0, end = 0;
    bool hold = false; // under the hold-off: residual and weight 0
};

/// A run without prediction: the residual is G itself, and while the cycles are not trusted a decaying
/// low resonance raises the weight.
struct PlosiveRest {
    const double* resonance = nullptr;  // the smoothed resonance verdict, interleaved
    const double* fastPowers = nullptr; // 2 per frame: the low band's 3 ms power
    const double* slowPowers = nullptr;
    double crestRatio = 0.0;
    double releaseCoefficient = 0.0;
    double weight = 0.0;          // the weight before the run; after it on return
    bool resonanceCounts = false; // whether a resonance raises the weight (else it only decays)
};

/// G predicted by G one period earlier, from the cycle history.
struct PlosivePrediction {
    const double* history = nullptr; // G of the last historyLength frames, interleaved
    int historyLength = 1;
    int position = 0;         // ring frame of the run's first sample
    double period = 0.0;      // less than historyLength
    double scale = 1.0;       // the last cycle's RMS, at least 1e-7
    double stableUntil = 0.0; // the voice is steady before this sample time
    double time = 0.0;        // sample time of the run's first sample
};

/// G predicted by the captured template cycle; the weight follows the residual.
struct PlosiveTemplate {
    const double* cycle = nullptr;
    int length = 2;
    double advance = 0.0;   // length / period: the phase advance per sample
    double lockAge = 0.0;   // samples since the lock began; the phase is advance · age (mod length)
    double lockLimit = 0.0; // beyond this age the raw weight is 0
    double scale = 1.0;
    double weight = 0.0;
    double releaseCoefficient = 0.0;
    bool ended = false; // the weight decayed to 0: the lock is over
};

/// The stage's input as interleaved doubles: a non-finite sample, or a channel not given (null),
/// reads as 0.
using PlosiveInput = void (*)(const float* left, const float* right, int count, double* x) noexcept;
/// The crossover detector's smoothed level in dB of `count` frames of interleaved input (with the
/// frame before them in memory), interleaved (left, right); returns the lowGain of the last frame (1 without frames). The linked gain in dB
/// (≤ 0) is the smaller compressor gain of the two levels, lowGain = 10^(gainDb/20).
using PlosiveLowGains = double (*)(PlosiveCrossover& c, const double* x, int count, double thresholdDb,
                                   double* levelsDb) noexcept;
/// The analyser's recursions and per-frame decisions of one block.
using PlosiveAnalyse = void (*)(PlosiveAnalyserLanes& lanes, const PlosiveFitBounds& bounds,
                                const PlosiveAnalyserBlock& block) noexcept;
/// out = delayed input − (weight·amount·(1 − delayed lowGain))·residual, per channel, from the delayed
/// levels (interleaved); the frame's weight is the larger channel weight. The residuals and weights are planes
/// of plosiveBlockFrames values, left then right. Returns the last frame's weight.
using PlosiveMix = double (*)(const double* delayedInput, const double* delayedLevelsDb, const double* residual,
                              const double* weights, int count, double amount, float* outLeft,
                              float* outRight) noexcept;

/// The residual G − prediction over the run, up to the sample whose onset in steady voice
/// captures a template: returns that sample (its residual not written) or the run's end.
using PlosivePredict = int (*)(const PlosiveChannelRun& run, const PlosivePrediction& prediction) noexcept;
/// The residual G − template and the weight over the run, up to and including the sample whose
/// weight decays to 0 (then `ended`); returns the sample after the last one done. Updates the
/// template's lock age and weight.
using PlosiveFollowTemplate = int (*)(const PlosiveChannelRun& run, PlosiveTemplate& cycle) noexcept;
/// The residual and the weight over a run without prediction; updates the rest's weight.
using PlosiveFollowRest = void (*)(const PlosiveChannelRun& run, PlosiveRest& rest) noexcept;

struct PlosiveKernels {
    PlosiveInput input;
    PlosiveLowGains lowGains;
    PlosiveAnalyse analyse;
    PlosiveMix mix;
    PlosivePredict predict;
    PlosiveFollowTemplate followTemplate;
    PlosiveFollowRest followRest;
};

/// The kernels of one path (SSE2 always exists; AVX2 only where the processor has it).
const PlosiveKernels& plosiveKernels(VectorPath path) noexcept;

void plosiveInputSse2(const float* left, const float* right, int count, double* x) noexcept;
void plosiveInputAvx2(const float* left, const float* right, int count, double* x) noexcept;
double plosiveLowGainsSse2(PlosiveCrossover& c, const double* x, int count, double thresholdDb,
                           double* levelsDb) noexcept;
double plosiveLowGainsAvx2(PlosiveCrossover& c, const double* x, int count, double thresholdDb,
                           double* levelsDb) noexcept;
void plosiveAnalyseSse2(PlosiveAnalyserLanes& lanes, const PlosiveFitBounds& bounds,
                        const PlosiveAnalyserBlock& block) noexcept;
void plosiveAnalyseAvx2(PlosiveAnalyserLanes& lanes, const PlosiveFitBounds& bounds,
                        const PlosiveAnalyserBlock& block) noexcept;
double plosiveMixSse2(const double* delayedInput, const double* delayedLevelsDb, const double* residual,
                      const double* weights, int count, double amount, float* outLeft, float* outRight) noexcept;
double plosiveMixAvx2(const double* delayedInput, const double* delayedLevelsDb, const double* residual,
                      const double* weights, int count, double amount, float* outLeft, float* outRight) noexcept;

int plosivePredictSse2(const PlosiveChannelRun& run, const PlosivePrediction& prediction) noexcept;
int plosivePredictAvx2(const PlosiveChannelRun& run, const PlosivePrediction& prediction) noexcept;
int plosiveFollowTemplateSse2(const PlosiveChannelRun& run, PlosiveTemplate& cycle) noexcept;
int plosiveFollowTemplateAvx2(const PlosiveChannelRun& run, PlosiveTemplate& cycle) noexcept;
void plosiveFollowRestSse2(const PlosiveChannelRun& run, PlosiveRest& rest) noexcept;
void plosiveFollowRestAvx2(const PlosiveChannelRun& run, PlosiveRest& rest) noexcept;

inline namespace VEXLO_SIMD_ISA {
/// A channel's raw weight from a resonance: the smoothed verdict above its limit while the low band's
/// level rises (its fast over slow power at least `crestRatio`), mapped to 0..1.
inline double plosiveResonanceWeight(double resonance, double lowFast, double lowSlow, double crestRatio) noexcept
{
    const double slow = 1e-18 < lowSlow ? lowSlow : 1e-18;
    if (!(resonance > plosiveResonanceAbove && lowFast / slow >= crestRatio))
        return 0.0;
    const double w = (resonance - plosiveResonanceAbove) / 0.02;
    return w < 0.0 ? 0.0 : (1.0 < w ? 1.0 : w);
}

/// A channel's weight per sample: instant attack to `raw`, release with the coefficient, below
/// 1e-6 it is 0 (so that a lock can end).
inline double plosiveWeightStep(double weight, double raw, double releaseCoefficient) noexcept
{
    const double w = raw > weight ? raw : raw + releaseCoefficient * (weight - raw);
    return w < 1e-6 ? 0.0 : w;
}
} // namespace VEXLO_SIMD_ISA

} // namespace zel::dsp::simd
