#pragma once
// The bilinear transform's prewarped frequency g = tan(π·f/fs), cheap for the low corners a
// gliding filter redesigns sample by sample.

#include <cmath>

namespace zel::dsp {

/// Largest argument the series in `tanOfSmall` serves: there its first omitted term, 21844/6081075·x¹³,
/// is below 2e-23 of the result, far under the last bit of a double.
inline constexpr double tanSeriesLimit = 0.02;

/// tan(x) for |x| ≤ tanSeriesLimit by its Taylor series up to x¹¹ (within one unit in the last
/// place of the correctly rounded value); any other x, NaN and infinities included, goes to
/// std::tan.
inline double tanOfSmall(double x) noexcept
{
    if (!(std::fabs(x) <= tanSeriesLimit))
        return std::tan(x);
    const double z = x * x;
    const double series =
        1.0 / 3.0 + z * (2.0 / 15.0 + z * (17.0 / 315.0 + z * (62.0 / 2835.0 + z * (1382.0 / 155925.0))));
    return x + x * (z * series);
}

} // namespace zel::dsp
