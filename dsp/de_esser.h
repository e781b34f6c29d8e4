#pragma once
// The de-esser: a dynamic equaliser that lowers sibilance with two peaking cuts, at 5 kHz and
// 7.5 kHz, whose common depth follows a smoothed gain of at most 12·depth dB. Sibilance is energy
// between 3.5 and 9.5 kHz that dominates the low and mid range, is not a transient onset and is not
// part of strongly voiced sound (an autocorrelation of a decimated low band measures voicing).
// The stage adds no latency.
//
// Keeps the stage contract (dsp/stage_contract.h) over deEsserRates; all storage is inline.
// Before the first prepare, process runs its detector filters and passes the audio untouched.

#include <array>
#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/nonblocking.h"
#include "dsp/simd/section_bank.h"
#include "dsp/stage_contract.h"

namespace zel::dsp {

class DeEsser {
public:
    static constexpr int historyLength = 256;
    /// The rates it serves: from 22.05 kHz, where the 9.5 kHz band edge still lies below Nyquist.
    static constexpr SampleRateRange deEsserRates{22050.0, 192000.0};

    /// Designs all sections for `sampleRateHz`, then resets. Refuses a rate outside deEsserRates.
    void prepare(double sampleRateHz);

    /// Clears filter states, voicing histories, level trackers and counters; `cutGain` returns to 1.
    void reset() noexcept;

    /// Processes `count` stereo samples. `depth` 0..1 scales the deepest cut, 12·depth dB; at depth 0
    /// (or before the first prepare) the output equals the input exactly.
    void process(const float* inputLeft, const float* inputRight, float* outputLeft, float* outputRight,
                 std::int32_t count, double depth) noexcept VEXLO_NONBLOCKING;

    /// Latest voicing measure, 0..1. An analysis the cut did not need is carried out here, when
    /// its measure is first asked for (call it from the audio thread, between process calls).
    double voicing() const noexcept
    {
        completeVoicing();
        return voicing_;
    }
    /// Smoothed linear gain of the cuts, 1 = no cut.
    double cutGain() const noexcept { return 1.0 + cut_.cutDepth; }
    bool sibilantDominant() const noexcept { return bank_.sibilantDominant; }
    /// Samples left in which no cut is applied after a transient onset.
    std::int32_t transientHold() const noexcept { return bank_.transientHold; }
    std::int32_t transientHoldLength() const noexcept { return bank_.transientHoldLength; }
    std::int32_t decimation() const noexcept { return bank_.decimation; }
    double sampleRate() const noexcept { return sampleRateHz_; }

private:
    /// Counts the next of `count` entries the detector wrote into the voicing histories, up to
    /// the one a voicing analysis is due on (every 32nd), or all of them if none is. Returns how
    /// many it counted; the countdown reaches the analysis period where one is due.
    inline int enterHistory(int count) noexcept;
    /// Carries out the analysis still pending, if any: `voicing` becomes its measure.
    void completeVoicing() const noexcept;
    /// The sums of the pending analysis's window for every lag, per channel, from the blocks of
    /// its history: crosses (row 0) and energies (row 1). The blocks not known yet are formed first.
    void windowSums(int newest, double (&sums)[2][2][simd::maxVoicingLags]) const noexcept;
    /// The measure of one channel with its newest entry at position `newest` and its window's sums.
    double channelVoicing(int channel, int newest, const double (&sums)[2][simd::maxVoicingLags]) const noexcept;
    /// Whether a cut may act on any chunk sample of [from, to).
    bool anyMayCut(std::int32_t from, std::int32_t to) const noexcept;

    // The detector (filters, level trackers, dominance, transient hold) and the 5 kHz cut band run
    // ahead over chunks of the input, four lanes at a time; the decisions then go over the chunk
    // in vectors, the cut gain and the 7.5 kHz cut sample by sample.
    static constexpr std::int32_t chunkSamples = 256;
    simd::DeEsserBank bank_{};
    simd::DeEsserDetector detect_ = simd::detectSibilanceSse2;
    simd::DeEsserDecisions decide_ = simd::sibilanceTargetsSse2;
    simd::VoicingBlockSums blockSums_ = simd::voicingBlockSumsSse2;
    simd::VoicingWindowSums windowSums_ = simd::voicingWindowSumsSse2;
    simd::VoicingMeasure measure_ = simd::voicingMeasureSse2;
    simd::DeEsserCutting runCut_ = simd::cutSibilanceSse2;
    simd::DeEsserOutput writeOutput_ = simd::writeDeEsserOutputSse2;
    simd::DeEsserCut cut_{}; // the cut gain and the 7.5 kHz band-pass
    std::array<double, 2 * chunkSamples> input_{};
    std::array<double, 4 * chunkSamples> bandPowers_{}; // low, sibilant, 2.2 kHz, air powers per sample
    std::array<double, chunkSamples> fullPower_{};
    std::array<std::uint64_t, chunkSamples / 64> mayCut_{}; // bit k % 64 of word k / 64: a cut may act
    std::array<double, 2 * chunkSamples> cutBand_{};
    std::array<double, chunkSamples> voicedShare_{}; // see simd::DeEsserTargets
    std::array<double, chunkSamples> targetDepths_{};
    std::array<double, 2 * chunkSamples> output_{}; // left and right side by side

    // The voicing histories of both channels: decimated 0.5·mid + low, newest first and twice over,
    // split by the parity of the position, and the entries' squares beside them (see
    // simd::VoicingBlockSums: planes 0 and 1 the entries, 2 and 3 the squares). They keep twice the
    // entries an analysis reads, so that an analysis can wait until its measure is needed (by a
    // cut, or by voicing()). Channel c's plane p starts at (4·c + p)·ringEntries.
    static constexpr int ringEntries = simd::voicingRingEntries;
    static_assert(ringEntries == 2 * historyLength);
    std::array<double, 2 * 4 * ringEntries> history_{};
    const double* historyPlane(int channel, int plane) const noexcept
    {
        return history_.data() + static_cast<std::size_t>(4 * channel + plane) * ringEntries;
    }
    std::uint32_t entryCount_ = 0;        // entries so far (modulo 2^32, a multiple of ringEntries)
    std::uint32_t pendingEntry_ = 0;      // the newest entry of the pending analysis
    mutable bool pendingVoicing_ = false; // an analysis is due and not carried out yet
    bool pendingFilled_ = false;          // its histories held enough entries
    std::uint64_t analysesDue_ = 0;       // analyses due so far
    std::uint64_t pendingAnalysis_ = 0;   // the number of the pending one

    // The sums of the histories by blocks of the 32 entries between analyses: block a holds the
    // newest entries of analysis a. A window of 120 entries is its own block and the two before
    // in full and the newest 24 entries of the one before those, so each block's sums are formed
    // once, by the first analysis that needs them, and kept for the next three.
    struct SumBlock {
        std::uint64_t analysis = 0;
        bool known = false;
        simd::VoicingBlock channels[2]; // [0] over the block's newest 24 entries, [1] over all 32
    };
    mutable std::array<SumBlock, 4> sumBlocks_{}; // block a at a % 4
    int firstLag_ = 1;                            // the lags firstLag_, firstLag_ + 2, …
    int lagCount_ = 0;

    double sampleRateHz_ = 48000.0;
    mutable double voicing_ = 0.0;

    std::int32_t historyFill_ = 0;
    std::int32_t voicingCountdown_ = 0;
    bool enabled_ = false;
};

} // namespace zel::dsp
