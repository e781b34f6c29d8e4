#pragma once
// Amount gestures and the editor's own undo history, free of any window system.
//
// Every change the editor makes goes through KnobClient as one gesture (begin, set, end), so the
// host records one step per user action; on top of that the editor keeps undo and redo stacks of
// amount and power changes. An entry carries the parameter's change counter from when its change
// began and stays usable only while nothing outside the editor has touched that parameter since:
// undo and redo go through KnobClient::applyIfUnchanged, and stale entries are purged.
//
// UI thread only. The host may call back into the view from inside beginEdit, performEdit or
// endEdit (a window message, a focus change, even removing the view): the in-call flags stop
// re-entry, and the view's window and generation counter, read again after each call out, tell
// whether the view was removed or re-attached meanwhile.

#include "plugin/knob_client.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::oneknob {

struct HistoryEntry {
    KnobParameter kind; ///< amount, or bypass (power)
    double before;      ///< amount 0..1, or bypass 0 or 1
    double after;
    std::uint64_t token; ///< changeCount of that kind when the change began
};

/// What the gestures need from the view around them.
class GestureHost {
public:
    /// Identity of the view's window; 0 while the view has none. Compared, never dereferenced.
    virtual std::uintptr_t windowToken() const noexcept = 0;
    /// Raised by every attach, every removal and the window's destruction.
    virtual std::uint64_t generation() const noexcept = 0;
    virtual bool isRemoving() const noexcept = 0;
    virtual bool isDestroying() const noexcept = 0;
    /// After an amount change the view sent itself: repaint on every tick for a short while.
    virtual void markActivity() noexcept = 0;
    virtual void invalidate() noexcept = 0;
    virtual void cancelPowerPress() noexcept = 0;
    virtual void closeValueEditorWithoutCommit() noexcept = 0;
    /// Releases the mouse capture if the view's window holds it.
    virtual void releaseCapture() noexcept = 0;
    /// Reads the bypass state again and tells accessibility when it changed (the tick's power step).
    virtual void refreshPowerState() noexcept = 0;
    /// Keep the view and its owner alive across a call out (paired, nested calls allowed).
    virtual void holdReferences() noexcept = 0;
    virtual void dropReferences() noexcept = 0;

protected:
    ~GestureHost() = default;
};

class GestureHistory {
public:
    /// At most this many entries on each stack; the room is reserved at construction.
    static constexpr std::size_t stackLimit = 128;
    /// dragState values: −1 idle, 0 armed (a press on the knob that may become a drag).
    static constexpr std::int32_t dragIdle = -1;
    static constexpr std::int32_t dragArmed = 0;

    /// Reserves both stacks (may throw std::bad_alloc; nothing later allocates).
    GestureHistory(KnobClient& client, GestureHost& host);
    GestureHistory(const GestureHistory&) = delete;
    GestureHistory& operator=(const GestureHistory&) = delete;

    /// Opens an amount gesture (closing an open one first); false when the view has no window or
    /// was removed or re-attached meanwhile.
    bool beginKnobGesture() noexcept;
    /// Sends an amount (limited to 0..1) inside the open gesture of the current generation.
    void setKnobValue(double value) noexcept;
    /// Closes the gesture and records one entry when the amount moved.
    void endKnobGesture() noexcept;
    /// Ends a drag or gesture; with `revert` the amount first returns to where the gesture began.
    void cancelKnobDrag(bool revert) noexcept;
    /// Pushes an undo entry unless nothing changed, an undo or redo is running, or the parameter
    /// was changed from outside during the change (token no longer current). Clears redo.
    void recordHistory(KnobParameter kind, double before, double after, std::uint64_t token) noexcept;
    /// Undo (redo = false) or redo one entry.
    void stepHistory(bool redo) noexcept;
    /// Flips bypass as one gesture with one history entry.
    void togglePower() noexcept;

    // The input handlers' amount changes.
    /// Drag travel for the whole range, in scene units (with Shift: fine).
    static constexpr double dragTravelUnits = 180.0;
    static constexpr double fineDragTravelUnits = 1800.0;
    /// Vertical travel before a press on the knob becomes a drag.
    static constexpr double dragDeadZoneUnits = 2.0;
    /// Amount step of one wheel notch or arrow key (with Shift: fine).
    static constexpr double stepSize = 0.01;
    static constexpr double fineStepSize = 0.001;
    /// The reset value, the centre ("Auto").
    static constexpr double resetValue = 0.5;

    /// One mouse move of an armed drag to the scene y `sceneY`: opens the gesture once the pointer
    /// left the dead zone (the first value includes the whole travel from the press point), then
    /// moves the amount by the travel since the last step; moving up raises it.
    void dragStep(double sceneY, bool fine) noexcept;
    /// Wheel notches on the knob as one gesture (one history entry).
    void wheelStep(double notches, bool fine) noexcept;
    /// One value as one gesture (keys, a typed value, accessibility).
    void sendAmountGesture(double value) noexcept;
    /// Back to the centre as one gesture, unless the amount is there already.
    void resetAmount() noexcept;

    const std::vector<HistoryEntry>& undoStack() const noexcept { return undoStack_; }
    const std::vector<HistoryEntry>& redoStack() const noexcept { return redoStack_; }

    // Gesture and drag state the input handlers and the tick read and arm.
    bool knobGestureOpen() const noexcept { return knobGestureOpen_; }
    std::uint64_t gestureGeneration() const noexcept { return gestureGeneration_; }
    double gestureStartValue() const noexcept { return gestureStartValue_; }
    std::int32_t dragState() const noexcept { return dragState_; }
    double dragAnchorY() const noexcept { return dragAnchorY_; }
    void armDrag(double anchorY) noexcept
    {
        dragState_ = dragArmed;
        dragAnchorY_ = anchorY;
    }
    void setDragAnchorY(double anchorY) noexcept { dragAnchorY_ = anchorY; }
    bool inClientCall() const noexcept { return inClientCall_; }
    bool inHistoryStep() const noexcept { return inHistoryStep_; }
    bool inPowerToggle() const noexcept { return inPowerToggle_; }

private:
    /// Removes from both stacks every entry of `kind` whose token is no longer current.
    void purgeStale(KnobParameter kind) noexcept;
    /// Appends with the stack limit (the oldest entry goes).
    static void pushLimited(std::vector<HistoryEntry>& stack, const HistoryEntry& entry) noexcept;
    /// The current value of a kind as history compares it: the amount, or bypass as 0 or 1.
    double currentValue(KnobParameter kind) const noexcept;
    /// Window and generation unchanged since `window`/`generation` were read.
    bool unchangedSince(std::uintptr_t window, std::uint64_t generation) const noexcept;

    KnobClient& client_;
    GestureHost& host_;
    std::vector<HistoryEntry> undoStack_; ///< newest at the end
    std::vector<HistoryEntry> redoStack_;
    bool knobGestureOpen_ = false;
    std::uint64_t gestureGeneration_ = 0;
    double gestureStartValue_ = 0.0; ///< clamped amount at the gesture's start; where a cancelled drag returns
    std::uint64_t gestureToken_ = 0; ///< changeCount(amount) at the gesture's start
    std::int32_t dragState_ = dragIdle;
    double dragAnchorY_ = 0.0;
    bool inClientCall_ = false;
    bool inHistoryStep_ = false;
    bool inPowerToggle_ = false;
};

} // namespace zel::oneknob
