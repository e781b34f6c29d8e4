#pragma once
// Level conversions of the detectors over a run of samples, on the processor's vector path: the
// non-recursive decibel maths in vectors, and the expander detector's recursions (its input
// followers, voiced level and decisions) built for the same instruction set. Every lane computes
// what the scalar form computes (dsp/fast_math.h), so both builds give the same bits. One
// instance per instruction set (level_kernels_sse2.cpp, level_kernels_avx2.cpp).

#include <cstdint>

#include "dsp/simd/vector_path.h"

namespace zel::dsp::simd {

/// The detectors' level floor: a power at or below floorPower reads as exactly floorDb (which is
/// what the library's log10 gives for it), so silence has a finite level.
inline constexpr double floorPower = 1e-30;
inline constexpr double floorDb = -300.0;

/// A power below this times the 50 ms power stands short of the transient test's 4 dB rise by far
/// more than the rounding of the decibels: 10^0.4, a little less.
inline constexpr double transientSurelyBelowRatio = 2.5118864315095801 * (1.0 - 1e-6);

/// The expander detector's input followers between runs: the 3 ms powers and the history's
/// low-pass of both channels, the 50 ms power of the larger channel, and the samples taken since
/// the last decimated one.
struct LevelFollowers {
    double power[2];
    double lowPass[2];
    double slow;
    int phase;
};

/// One run of the followers: per sample x (both channels), power += (x² − power)·powerFactor and
/// lowPass += (x − lowPass)·lowPassFactor, p = max(right power, left power), slow += (p − slow)·slowFactor;
/// p and slow stored per sample, and every decimation-th sample's low-pass pair (left, right)
/// stored in turn.
struct LevelFollowRun {
    int count;
    double powerFactor;
    double lowPassFactor;
    double slowFactor;
    int decimation;
    double* power;
    double* slowPower;
    double* decimated;
};

/// The expander detector's decision recursions between runs: the voiced level and noise floor in
/// dB with their validity, the hold and the noise candidates in samples, and the level and
/// threshold of the sample decided last.
struct DetectorDecisions {
    double voicedLevel;
    double noiseFloor;
    bool voicedValid;
    bool noiseValid;
    int hold;
    int candidates;
    double level;
    double threshold;
};

/// One run of the decisions at one voicing: `voiced` (voicing above 0.45), `unvoiced`
/// (periodicity below 0.45), `settled` (both levels valid at the start, which leaves their tests
/// out). Per sample, from its level in dB, 50 ms power and transient mark (−1 where the
/// transient test must take the slow level in dB): the threshold in dB and the reduction's factor
/// (`openFactor` where no hold runs, else 0).
struct DetectorDecisionRun {
    int count;
    bool voiced;
    bool unvoiced;
    bool settled;
    double openFactor;
    double voicedDecayDb;
    double noiseFallFactor;
    double noiseRiseFactor;
    int candidateLimit;
    int candidateDelay;
    int shortHold;
    int longHold;
    const double* level;
    const double* slowPower;
    const std::int64_t* maybeTransient;
    double* threshold;
    double* open;
};

struct LevelKernels {
    /// db[i] = 10·log10(power[i]), and exactly floorDb where power[i] ≤ floorPower.
    void (*decibels)(const double* power, int count, double* db) noexcept;
    /// The followers over samples read as they are (finite, within ±inputLimit), from floats or
    /// from doubles; returns the number of decimated pairs stored.
    int (*followFloats)(LevelFollowers& state, const float* left, const float* right,
                        const LevelFollowRun& run) noexcept;
    int (*followDoubles)(LevelFollowers& state, const double* left, const double* right,
                         const LevelFollowRun& run) noexcept;
    /// The periodicity's history: `ring` holds n (even) (left, right) pairs, the oldest at cell
    /// `oldest`, and then the same n pairs again (so that cells oldest..oldest + n − 1 are the
    /// history in time order); z[i] (pairs) = the history less its mean (the mean of the first n
    /// cells summed in the order they are stored), and energy[k] (pairs) = the sum of the first k
    /// squares of z, k = 0..n.
    void (*centreHistory)(const double* ring, int n, int oldest, double* z, double* energy) noexcept;
    /// The highest positive local maximum of the normalised autocorrelation
    /// r(τ) = dots[τ]/√(energy[n − τ]·(energy[n] − energy[τ])) (0 where the product is not above
    /// 1e-30) over τ = searchFrom..searchTo of both channels (pairs; a silent channel has none),
    /// or 0. lowLag ≤ searchFrom − 1, searchTo + 1 ≤ highLag ≤ n − 2 and highLag < 160.
    double (*highestPeak)(const double* dots, const double* energy, int n, int lowLag, int highLag, int searchFrom,
                          int searchTo, bool silentLeft, bool silentRight) noexcept;
    /// The expander's reductions: reductions[i] = open[i]·min(3·y, 36) with the soft knee y of
    /// x = threshold[i] − level[i] (0 up to −3 dB, (x + 3)²/12 up to +3 dB, x above).
    void (*expanderReductions)(const double* open, const double* threshold, const double* level, int count,
                               double* reductions) noexcept;
    /// True when every sample of left[0..count) and right[0..count) is finite and within ±limit
    /// (limit a positive finite float; NaN and ±∞ are not).
    bool (*allWithin)(const float* left, const float* right, int count, float limit) noexcept;
    /// The samples the transient test must look at: maybe[i] = −1 where level[i] > −100 dB and
    /// max(power[i], 1e-30) is not below max(slowPower[i], 1e-30)·transientSurelyBelowRatio, else 0.
    void (*transientCandidates)(const double* level, const double* power, const double* slowPower, int count,
                                std::int64_t* maybe) noexcept;
    /// The expander detector's voiced level over a run of voiced sound, as a power: per sample
    /// v = max(v·factor, max(power[i], floor)), and reductions[i] = 0; returns the last v.
    double (*voicedPowers)(double voicedPower, const double* power, int count, double factor, double floor,
                           double* reductions) noexcept;
    /// The expander detector's decisions over a run (scalar recursions, built for the path's
    /// instruction set).
    void (*detectorDecisions)(DetectorDecisions& state, const DetectorDecisionRun& run) noexcept;
};

/// The kernels of one path (SSE2 always exists; AVX2 only where the processor has it).
const LevelKernels& levelKernels(VectorPath path) noexcept;

void decibelsSse2(const double* power, int count, double* db) noexcept;
void decibelsAvx2(const double* power, int count, double* db) noexcept;
int followFloatsSse2(LevelFollowers& state, const float* left, const float* right, const LevelFollowRun& run) noexcept;
int followFloatsAvx2(LevelFollowers& state, const float* left, const float* right, const LevelFollowRun& run) noexcept;
int followDoublesSse2(LevelFollowers& state, const double* left, const double* right,
                      const LevelFollowRun& run) noexcept;
int followDoublesAvx2(LevelFollowers& state, const double* left, const double* right,
                      const LevelFollowRun& run) noexcept;
void centreHistorySse2(const double* ring, int n, int oldest, double* z, double* energy) noexcept;
void centreHistoryAvx2(const double* ring, int n, int oldest, double* z, double* energy) noexcept;
double highestPeakSse2(const double* dots, const double* energy, int n, int lowLag, int highLag, int searchFrom,
                       int searchTo, bool silentLeft, bool silentRight) noexcept;
double highestPeakAvx2(const double* dots, const double* energy, int n, int lowLag, int highLag, int searchFrom,
                       int searchTo, bool silentLeft, bool silentRight) noexcept;
void expanderReductionsSse2(const double* open, const double* threshold, const double* level, int count,
                            double* reductions) noexcept;
void expanderReductionsAvx2(const double* open, const double* threshold, const double* level, int count,
                            double* reductions) noexcept;
void transientCandidatesSse2(const double* level, const double* power, const double* slowPower, int count,
                             std::int64_t* maybe) noexcept;
void transientCandidatesAvx2(const double* level, const double* power, const double* slowPower, int count,
                             std::int64_t* maybe) noexcept;
double voicedPowersSse2(double voicedPower, const double* power, int count, double factor, double floor,
                        double* reductions) noexcept;
double voicedPowersAvx2(double voicedPower, const double* power, int count, double factor, double floor,
                        double* reductions) noexcept;
void detectorDecisionsSse2(DetectorDecisions& state, const DetectorDecisionRun& run) noexcept;
void detectorDecisionsAvx2(DetectorDecisions& state, const DetectorDecisionRun& run) noexcept;
bool allWithinSse2(const float* left, const float* right, int count, float limit) noexcept;
bool allWithinAvx2(const float* left, const float* right, int count, float limit) noexcept;

} // namespace zel::dsp::simd
