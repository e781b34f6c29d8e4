#pragma once
// What the editor's 40 ms tick decides, free of any window system: the effect never calls the
// editor, so the tick compares what the view last showed with the effect's values and repaints
// only on a change, during an armed drag, or for a short while after the view's own edits.

#include <cstdint>

namespace zel::oneknob {

class ViewRefresh {
public:
    static constexpr std::uint32_t tickMilliseconds = 40;
    /// After each edit the view sent, every tick repaints for this long (seconds).
    static constexpr double activitySeconds = 0.28;

    /// The view sent an amount change: repaint on every tick until `nowSeconds` + 0.28.
    void markActivity(double nowSeconds) noexcept { flashDeadline_ = nowSeconds + activitySeconds; }
    /// Forgets the pending repaints (on removal).
    void clearActivity() noexcept { flashDeadline_ = 0.0; }

    /// Tick step for power: true when the bypass state differs from the one last shown (it is
    /// stored; the view repaints and raises the accessibility state-change event).
    bool powerChanged(bool bypassed) noexcept;

    /// Tick step for the amount (read raw from the effect): true when the view must repaint.
    bool amountNeedsRepaint(double amount, bool dragArmed, double nowSeconds) noexcept;

    bool cachedBypass() const noexcept { return cachedBypass_; }
    double lastPaintedAmount() const noexcept { return lastPaintedAmount_; }
    double flashDeadline() const noexcept { return flashDeadline_; }

private:
    bool cachedBypass_ = false;
    double lastPaintedAmount_ = -1.0; ///< never a clamped amount, so the first tick paints
    double flashDeadline_ = 0.0;      ///< steady clock seconds; 0 = none
};

} // namespace zel::oneknob
