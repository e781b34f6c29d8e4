#include "editor/knob_values.h"

namespace zel::oneknob {
namespace {

/// Two cubic Hermite segments over s in 0..1, joined at s = 0.4: values p and slopes m (per unit
/// of s) at s = 0, 0.4 and 1. Each segment is h00·p0 + h10·L·m0 + h01·p1 + h11·L·m1 with the
/// segment length L.
struct TwoSegmentCurve {
    double p0, p1, p2;
    double m0, m1, m2;

    double at(double s) const noexcept
    {
        constexpr double joint = 0.4;
        const bool first = s <= joint;
        const double length = first ? joint : 1.0 - joint;
        const double u = first ? s / joint : (s - joint) / length;
        const double startValue = first ? p0 : p1, endValue = first ? p1 : p2;
        const double startSlope = first ? m0 : m1, endSlope = first ? m1 : m2;
        const double u2 = u * u, u3 = u2 * u;
        const double h00 = 2.0 * u3 - 3.0 * u2 + 1.0;
        const double h10 = u3 - 2.0 * u2 + u;
        const double h01 = -2.0 * u3 + 3.0 * u2;
        const double h11 = u3 - u2;
        return h00 * startValue + h10 * length * startSlope + h01 * endValue + h11 * length * endSlope;
    }
};

constexpr TwoSegmentCurve ringCurve{0.0, 54.0, 135.0, 135.0, 135.0, 135.0};
constexpr TwoSegmentCurve knobCurve{0.0, 44.7673, 135.0, 96.53041666666664, 127.08949472971403, 173.46958333333336};

double signedCurve(const TwoSegmentCurve& curve, double amount) noexcept
{
    const double centred = 2.0 * clampedAmount(amount) - 1.0;
    const double magnitude = std::fabs(curve.at(std::fabs(centred)));
    return centred < 0.0 ? -magnitude : (centred > 0.0 ? magnitude : 0.0);
}

} // namespace

double ringAngle(double amount) noexcept { return signedCurve(ringCurve, amount); }
double knobAngle(double amount) noexcept { return signedCurve(knobCurve, amount); }

} // namespace zel::oneknob
