#pragma once
// The de-esser's detector over a run of samples, ahead of its cut, which none of it depends on:
// the detector filters and the 5 kHz cut band as five four-lane biquad sections (two stereo
// sections in each: lanes first section left, right, second section left, right), the band peaks
// and powers with their smoothing, the sibilant dominance, the transient hold, and the samples of
// the voicing history. Then, over the run in four lanes, the decisions from those levels and the
// target gains. One build per instruction set, each giving the same bits.

#include <cstdint>

namespace zel::dsp::simd {

/// One four-lane biquad section in transposed direct form II (see dsp/biquad.h), for designs with
/// b2 = b0 and b1 = ±2·b0 (the low- and high-passes) or b1 = 0 and b2 = −b0 (the band-passes):
/// `b1PerB0` holds ±2 per lane for the first kind and is unused for the second. The first section
/// of a low- or high-pass pair runs at unit gain (b0 = 1; its states are those of the designed
/// section divided by its b0) and the second one takes the product of both gains. The band-passes
/// keep their states negated. A state below `flushLimit` in magnitude (1e-30 in the designed
/// section's scale) is stored as 0 every deEsserFlushInterval samples.
struct QuadSection {
    double b0[4] = {1.0, 1.0, 1.0, 1.0};
    double b1PerB0[4] = {};
    double a1[4] = {};
    double a2[4] = {};
    double flushLimit[4] = {1e-30, 1e-30, 1e-30, 1e-30};
    double s1[4] = {};
    double s2[4] = {};
};

/// Every this many samples (counted from the stage's reset) the detector's and the cut's filter
/// states below their limit are stored as 0, so that decaying tails never reach denormals.
constexpr int deEsserFlushInterval = 32;

/// The detector: [low-pass 1200 a | high-pass 3500 a] on the input, [1200 b | 3500 b] on their
/// outputs, [low-pass 9500 a | air high-pass a] on the sibilant band and the input, [9500 b | air
/// b], and the band-passes [2200 | 5 kHz cut band] on the input; then the level trackers.
struct DeEsserBank {
    QuadSection first, second, third, fourth, fifth;
    // Powers [low, sibilant, 2.2 kHz, air] (4 ms), full [4 ms, 30 ms], the squares of the peaks
    // [low, sibilant].
    double bandPowers[4] = {};
    double fullPowers[2] = {};
    double peakPowers[2] = {};
    double powerFactor = 0.0;     // 4 ms, y += (x − y)·k
    double slowPowerFactor = 0.0; // 30 ms
    double peakPowerDecay = 0.0;  // the square of the 2 ms peak decay
    std::int32_t flushPhase = 0;  // samples since the last state flush, 0..deEsserFlushInterval − 1
    std::int32_t transientHold = 0;
    std::int32_t transientHoldLength = 1;
    std::int32_t decimation = 1;
    std::int32_t decimationPhase = 0;
    bool sibilantDominant = false;
    bool transientSeen = false;
};

/// The voicing histories hold this many decimated samples per channel (newest first, and twice
/// over): entry n at position p = voicingRingEntries − 1 − (n mod voicingRingEntries) and at
/// p + voicingRingEntries, split by the parity of the position (see VoicingBlockSums). All planes
/// lie in one array: channel c's plane k (0, 1 the entries at even and odd positions, 2, 3 their
/// squares) starts at (4·c + k)·voicingRingEntries, and position p is entry p >> 1 of its plane.
constexpr int voicingRingEntries = 512;

struct DeEsserRun {
    const float* inputLeft; // either may be null: silence
    const float* inputRight;
    std::int32_t count; // 1..256
    double* input;      // 2·count: the input read as finite doubles, left and right side by side
    // Per sample: the powers [low, sibilant, 2.2 kHz, air] after the sample, the 4 ms full power, and
    // whether a cut may act (sibilant dominance outside a transient hold): bit k % 64 of word k / 64.
    double* bandPowers; // 4·count
    double* fullPower;
    std::uint64_t* mayCut;
    double* cutBand; // 2·count: the 5 kHz cut band, left and right side by side
    // Every decimation-th sample (counted from the stage's reset), 0.5·mid + low per channel,
    // enters the voicing histories as the entry after the `entryCount` ones before.
    double* history;
    std::uint32_t entryCount;
    std::int32_t* entries; // the number entered
};

using DeEsserDetector = void (*)(DeEsserBank& bank, const DeEsserRun& run) noexcept;
void detectSibilanceSse2(DeEsserBank& bank, const DeEsserRun& run) noexcept;
void detectSibilanceAvx2(DeEsserBank& bank, const DeEsserRun& run) noexcept;

/// The target depth of each sample of the run, t − 1 for the target gain t = 10^(−12·depth·K/20)
/// with K the reduction from the sample's levels and voicing, and 0 (a gain of 1) where no cut may
/// act or at depth 0.
struct DeEsserTargets {
    std::int32_t count;
    double depth;             // 0..1
    const double* bandPowers; // 4·count: low, sibilant, 2.2 kHz, air
    const double* fullPower;
    const std::uint64_t* mayCut; // bit k % 64 of word k / 64
    // Per sample, the share of the reduction that strongly voiced sound takes away:
    // 0.95·S((v − 0.45)/0.45) for the voicing measure v, S the smoothstep.
    const double* voicedShare;
    double* targetDepths;
};

using DeEsserDecisions = void (*)(const DeEsserTargets& run) noexcept;
void sibilanceTargetsSse2(const DeEsserTargets& run) noexcept;
void sibilanceTargetsAvx2(const DeEsserTargets& run) noexcept;

/// The cut over a run: the cut depth g − 1 (g the cut gain) follows each sample's target depth
/// (DeEsserTargets) as y ← x + (y − x)·keep (`attackKeep` while the target lies below it, else `releaseKeep`;
/// held at 0 at depth 0), and two peaking cuts, y = x + (g − 1)·band(x),
/// shape the output: the 5 kHz band from the detector, then the 7.5 kHz band-pass on the result,
/// here in transposed direct form II with b1 = 0 and b2 = −b0 and its states negated (see
/// QuadSection).
struct DeEsserCut {
    double b0 = 0.0, a1 = 0.0, a2 = 0.0; // the 7.5 kHz band-pass
    double s1[2] = {}, s2[2] = {};
    std::int32_t flushPhase = 0; // as DeEsserBank's
    double attackKeep = 0.0;     // 1 ms, the cut deepens
    double releaseKeep = 0.0;    // 45 ms, the cut recovers
    double cutDepth = 0.0;       // the smoothed linear gain of the cuts minus 1, 0 = no cut
};

struct DeEsserCutRun {
    std::int32_t count;
    bool deep;                   // depth > 0
    const double* input;         // 2·count, left and right side by side
    const double* cutBand;       // 2·count
    const double* targetDepths;  // count
    const std::uint64_t* mayCut; // as DeEsserRun's: where no cut may act the target depth is 0
    double* output;              // 2·count
};

using DeEsserCutting = void (*)(DeEsserCut& cut, const DeEsserCutRun& run) noexcept;
void cutSibilanceSse2(DeEsserCut& cut, const DeEsserCutRun& run) noexcept;
void cutSibilanceAvx2(DeEsserCut& cut, const DeEsserCutRun& run) noexcept;

/// Left and right of each of `count` samples side by side, to the float outputs that are present
/// (either may be null).
using DeEsserOutput = void (*)(const double* pairs, std::int32_t count, float* left, float* right) noexcept;
void writeDeEsserOutputSse2(const double* pairs, std::int32_t count, float* left, float* right) noexcept;
void writeDeEsserOutputAvx2(const double* pairs, std::int32_t count, float* left, float* right) noexcept;

/// Voicing lags are searched every second one up to 112 decimated samples (a multiple of four).
constexpr int maxVoicingLags = 56;

/// The sums of one block of a voicing history for every lag searched: [0] over the block's newest
/// part, [1] over all of it.
struct VoicingBlock {
    double crosses[2][maxVoicingLags];  // Σ h[j]·h[j + lag]
    double energies[2][maxVoicingLags]; // Σ h[j + lag]²
};

/// The sums of one block of a channel's voicing history. The history is kept newest first and
/// twice over (positions p and p + the ring's length), split by the parity of the position:
/// entry j back from the block's newest, at position newest + j, is
/// parity[(newest + j) & 1][(newest + j) >> 1], and parity[2] and parity[3] hold the squares h² of
/// the entries at the same places. For the lags firstLag, firstLag + 2, … (lagCount of them, q the
/// index) the sums over j = 0..partialEntries − 1 go to [0] and the same sums continued over j up to
/// blockEntries − 1 to [1], the terms added in ascending j. The lag count rounded up to a multiple of
/// four is filled: up to 3 lags beyond the last one are summed too (and read).
using VoicingBlockSums = void (*)(const double* const* parity, int newest, int partialEntries, int blockEntries,
                                  int firstLag, int lagCount, VoicingBlock& sums) noexcept;
void voicingBlockSumsSse2(const double* const* parity, int newest, int partialEntries, int blockEntries, int firstLag,
                          int lagCount, VoicingBlock& sums) noexcept;
void voicingBlockSumsAvx2(const double* const* parity, int newest, int partialEntries, int blockEntries, int firstLag,
                          int lagCount, VoicingBlock& sums) noexcept;

/// The sums of a voicing analysis's window for every lag, for one channel, from the blocks of its
/// history (blocks[d]: d blocks back from the analysis's own): the crosses to sums[0] and the
/// energies to sums[1], each the full sums of blocks 0, 1 and 2 and then the newest part's of
/// block 3, added in that order. The lag count rounded up to four is filled (and read).
using VoicingWindowSums = void (*)(const VoicingBlock* const* blocks, int lagCount,
                                   double (*sums)[maxVoicingLags]) noexcept;
void voicingWindowSumsSse2(const VoicingBlock* const* blocks, int lagCount, double (*sums)[maxVoicingLags]) noexcept;
void voicingWindowSumsAvx2(const VoicingBlock* const* blocks, int lagCount, double (*sums)[maxVoicingLags]) noexcept;

/// The voicing measure of one channel's window: its own energy E0, the sum of the squares of its
/// `windowEntries` entries (a multiple of eight; squares[0][m] and squares[1][m] those of entries
/// 2m and 2m + 1 back from the newest) in four running sums of neighbouring pairs, then the largest
/// normalised correlation crosses[q] / √(energies[q]·E0 + 1e-48) over the `lagCount` lags (0 where
/// E0 < 1e-24 or none exceeds 0), at most 1. Each lag's ratio is the same IEEE operations on every
/// path; the largest of a set is the same in any order, a NaN never taken.
using VoicingMeasure = double (*)(const double* const* squares, int windowEntries, const double (*sums)[maxVoicingLags],
                                  int lagCount) noexcept;
double voicingMeasureSse2(const double* const* squares, int windowEntries, const double (*sums)[maxVoicingLags],
                          int lagCount) noexcept;
double voicingMeasureAvx2(const double* const* squares, int windowEntries, const double (*sums)[maxVoicingLags],
                          int lagCount) noexcept;

} // namespace zel::dsp::simd
