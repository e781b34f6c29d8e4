// The de-esser's detector and decisions for processors with AVX2 (built with -mavx2 alone).
#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values stay inside this file

#include "dsp/simd/section_bank_impl.h"

namespace zel::dsp::simd {

// Each function forwards its arguments unchanged to the shared body in the bank namespace,
// compiled here with AVX2. Detection writes the band powers and may-cut bits that the targets
// read, and the cut then applies the target depths.
void detectSibilanceAvx2(DeEsserBank& bank, const DeEsserRun& run) noexcept { bank::detect(bank, run); }

void sibilanceTargetsAvx2(const DeEsserTargets& run) noexcept { bank::targets(run); }

void cutSibilanceAvx2(DeEsserCut& cut, const DeEsserCutRun& run) noexcept { bank::cut(cut, run); }

// Either output may be null and is then skipped; `pairs` holds left and right interleaved, 2·count
// doubles.
void writeDeEsserOutputAvx2(const double* pairs, std::int32_t count, float* left, float* right) noexcept
{
    bank::writeOutput(pairs, count, left, right);
}

// Sums are stored four lags at a time, so 5 lags write 8 entries of each row.
void voicingBlockSumsAvx2(const double* const* parity, int newest, int partialEntries, int blockEntries, int firstLag,
                          int lagCount, VoicingBlock& sums) noexcept
{
    bank::voicingBlockSums(parity, newest, partialEntries, blockEntries, firstLag, lagCount, sums);
}

// Adds the whole sums of blocks 0 to 2 and the partial sums of block 3.
void voicingWindowSumsAvx2(const VoicingBlock* const* blocks, int lagCount, double (*sums)[maxVoicingLags]) noexcept
{
    bank::voicingWindowSums(blocks, lagCount, sums);
}

// The result lies in [0, 1], and is 0 when the window's energy is below 1e-24.
double voicingMeasureAvx2(const double* const* squares, int windowEntries, const double (*sums)[maxVoicingLags],
                          int lagCount) noexcept
{
    return bank::voicingMeasure(squares, windowEntries, sums, lagCount);
}

} // namespace zel::dsp::simd
