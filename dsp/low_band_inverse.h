#pragma once
// The tables of the background attenuator's inverse transform of its removal ramp's low bins
// (simd::LowBandInverse): sized and filled in prepare, read by the kernels.

#include <cstddef>
#include <vector>

#include "dsp/simd/attenuator_kernels.h"

namespace zel::dsp {

class LowBandInverseTables {
public:
    /// Tables for frames of `frameSize` (a power of two) with bins 0..binCount − 1 and their mirrors.
    /// False (and no tables) where the transform cannot serve: more than 32 bins a side, or fewer
    /// than four vectors of columns.
    bool prepare(int frameSize, int binCount);
    bool isPrepared() const noexcept { return points_ > 0; }
    /// The tables as the kernels read them (after a prepare that returned true); formed on each
    /// call, so that copies of the object point into their own tables.
    simd::LowBandInverse view() const noexcept
    {
        const double* turnReal = tables_.data();
        const double* turnImag = turnReal + turns();
        const double* twiddleReal = turnImag + turns();
        return {binCount_, points_,  columns_,    1.0 / (points_ * columns_),
                turnReal,  turnImag, twiddleReal, twiddleReal + points_};
    }

private:
    std::size_t turns() const noexcept
    {
        return static_cast<std::size_t>(binCount_) * static_cast<std::size_t>(columns_);
    }

    int binCount_ = 0;
    int points_ = 0;
    int columns_ = 0;
    // cos and sin of the turns (binCount × columns each), then of the twiddles (points each).
    std::vector<double> tables_;
};

} // namespace zel::dsp
