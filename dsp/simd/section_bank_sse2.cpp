// The de-esser's detector and decisions for the SSE2 baseline (each four-lane operation as two
// SSE2 ones).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/section_bank_impl.h"

namespace zel::dsp::simd {

// The bank is passed by reference, so whatever bank::detect changes in it is still there for the
// next call with the same bank.
void detectSibilanceSse2(DeEsserBank& bank, const DeEsserRun& run) noexcept { bank::detect(bank, run); }

void sibilanceTargetsSse2(const DeEsserTargets& run) noexcept { bank::targets(run); }

void cutSibilanceSse2(DeEsserCut& cut, const DeEsserCutRun& run) noexcept { bank::cut(cut, run); }

void writeDeEsserOutputSse2(const double* pairs, std::int32_t count, float* left, float* right) noexcept
{
    bank::writeOutput(pairs, count, left, right);
}

// First of three voicing steps tied together by their types: the VoicingBlock passed here is the
// type voicingWindowSumsSse2 takes through its block pointers, and voicingMeasureSse2 reads rows
// of the shape that call works on.
void voicingBlockSumsSse2(const double* const* parity, int newest, int partialEntries, int blockEntries, int firstLag,
                          int lagCount, VoicingBlock& sums) noexcept
{
    bank::voicingBlockSums(parity, newest, partialEntries, blockEntries, firstLag, lagCount, sums);
}

// Rows of `sums` lie maxVoicingLags doubles apart even when lagCount is smaller, so a tightly
// packed array would be misread.
void voicingWindowSumsSse2(const VoicingBlock* const* blocks, int lagCount, double (*sums)[maxVoicingLags]) noexcept
{
    bank::voicingWindowSums(blocks, lagCount, sums);
}

double voicingMeasureSse2(const double* const* squares, int windowEntries, const double (*sums)[maxVoicingLags],
                          int lagCount) noexcept
{
    return bank::voicingMeasure(squares, windowEntries, sums, lagCount);
}

} // namespace zel::dsp::simd
