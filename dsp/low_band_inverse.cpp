/*
 * Computes the cosines and sines for an inverse transform of N = Q·P samples into one flat array.
 * The view later finds its four parts from the stored counts alone, so counts and layout must
 * change together.
 */
#include "dsp/low_band_inverse.h"

#include <cmath>
#include <cstddef>

namespace zel::dsp {

bool LowBandInverseTables::prepare(int frameSize, int binCount)
{
    // Cleared first and set again only at the end, so a refused size leaves the object unprepared.
    binCount_ = 0;
    points_ = 0;
    columns_ = 0;
    tables_.clear();
    // Q points over s: at least the 2B − 1 bins (distinct mod Q), and P = N/Q columns a whole
    // number of four-lane vectors.
    int points = 32;
    // 17 bins need 33 points, so Q becomes 64; 33 bins need 65, giving 128, which is refused
    // below.
    while (points < 2 * binCount - 1)
        points *= 2;
    if (binCount < 1 || points > 64 || frameSize < 4 * points || frameSize % (4 * points) != 0)
        return false;
    const int columns = frameSize / points;
    const auto turns = static_cast<std::size_t>(binCount) * static_cast<std::size_t>(columns);
    tables_.assign(2 * turns + 2 * static_cast<std::size_t>(points), 0.0);
    double* turnReal = tables_.data();
    double* turnImag = turnReal + turns;
    double* twiddleReal = turnImag + turns;
    double* twiddleImag = twiddleReal + points;
    const double twoPi = 2.0 * std::acos(-1.0);
    for (int k = 0; k < binCount; ++k) {
        for (int r = 0; r < columns; ++r) {
            // k·r stays below B·P ≤ N, so the angle is under one full turn.
            const double angle = twoPi * static_cast<double>(k * r) / frameSize;
            turnReal[static_cast<std::size_t>(k * columns + r)] = std::cos(angle);
            turnImag[static_cast<std::size_t>(k * columns + r)] = std::sin(angle);
        }
    }
    for (int j = 0; j < points; ++j) {
        const double angle = twoPi * static_cast<double>(j) / points;
        twiddleReal[j] = std::cos(angle);
        twiddleImag[j] = std::sin(angle);
    }
    binCount_ = binCount;
    points_ = points;
    columns_ = columns;
    return true;
}

} // namespace zel::dsp
