// Pointer and keyboard input: the knob turned by dragging, the wheel and keys, the resets, the
// value entry box opened by a double click, the power switch and the Undo and Redo buttons pressed
// and released, the keyboard focus moved with Tab, and clicks and keys routed to the help menu.
// Window messages of the view's window, and the host's onWheel, onKeyDown and onKeyUp.
#include <windowsx.h>

#include <cmath>

#include "editor/host_keys.h"
#include "editor/knob_values.h"
#include "editor/knob_view.h"
#include "editor/view_controls.h"
#include "editor/view_geometry.h"

using namespace Steinberg;

namespace zel::oneknob {
namespace {

/// A client point of the view in its three spaces.
struct ViewPoint {
    double bx, by; ///< bar px
    double sx, sy; ///< scene units (sy < 0 in the top bar)
};

ViewPoint pointIn(std::int32_t width, std::int32_t height, double x, double y) noexcept
{
    const ViewSpaces spaces{static_cast<double>(width), static_cast<double>(height)};
    return {spaces.deviceToBar(x), spaces.deviceToBar(y), spaces.deviceToSceneX(x), spaces.deviceToSceneY(y)};
}

constexpr UINT virtualKeyOfHost(VirtualKey key) noexcept { return static_cast<UINT>(key); }

} // namespace

bool KnobView::resetModifier(WPARAM keys) const noexcept { return (keys & MK_CONTROL) != 0 || fineModifier_; }

void KnobView::takeCapture() noexcept
{
    if (window_ != nullptr && GetCapture() == nullptr)
        SetCapture(window_);
}

bool KnobView::handleInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) noexcept
{
    result = 0;
    const double x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam); // signed 16-bit client coordinates
    switch (message) {
    case WM_MOUSEMOVE:
        onMouseMove(wParam, x, y);
        return true;
    case WM_LBUTTONDOWN:
        onLeftButtonDown(wParam, x, y);
        return true;
    case WM_LBUTTONUP:
        onLeftButtonUp(x, y);
        return true;
    case WM_LBUTTONDBLCLK:
        onLeftButtonDoubleClick(wParam, x, y);
        return true;
    case WM_MOUSEWHEEL:
        onMouseWheel(wParam, lParam);
        return true;
    case WM_KEYDOWN:
        return onKeyMessage(static_cast<UINT>(wParam));
    case WM_KEYUP:
        return onKeyRelease(static_cast<UINT>(wParam));
    case WM_CHAR:
        // Handled as keys: no system beep for them.
        return wParam == VK_TAB || wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_SPACE;
    case WM_GETDLGCODE: {
        const auto* pending = reinterpret_cast<const MSG*>(lParam);
        if (pending != nullptr && isViewDialogKey(static_cast<std::uint32_t>(pending->wParam)))
            result = DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTALLKEYS;
        return true;
    }
    case WM_KILLFOCUS:
        clearBarPress();
        focusVisible_ = false;
        fineModifier_ = false;
        cancelPowerPress();
        history_.cancelKnobDrag(false);
        invalidateWindow();
        return false; // and the default procedure
    case WM_CANCELMODE:
        clearBarPress();
        closeValueEditor(false, false, nullptr);
        cancelPowerPress();
        history_.cancelKnobDrag(false);
        return false;
    case WM_CAPTURECHANGED:
        clearBarPress();
        cancelPowerPress();
        history_.cancelKnobDrag(false);
        return true;
    default:
        (void)window;
        return false;
    }
}

void KnobView::onMouseMove(WPARAM keys, double x, double y) noexcept
{
    const ViewPoint p = pointIn(width_, height_, x, y);
    const std::int32_t hit = hitTestTopBar(p.bx, p.by, menuOpen_, updateStatus());
    if (barPressId_ != 0) {
        // A held Undo or Redo button is drawn pressed while the pointer is on it.
        barPressInside_ = hit == barPressId_;
        pressedItem_ = barPressInside_ ? barPressId_ : 0;
        invalidateWindow();
        return;
    }
    if (hit != hoverItem_) {
        hoverItem_ = hit;
        invalidateWindow();
    }
    if (menuOpen_)
        return;
    if (powerMouseDown_) {
        const bool inside = inPowerArea(p.sx, p.sy);
        if (inside != powerPressInside_) {
            powerPressInside_ = inside;
            invalidateWindow();
            notifyAccessibility(EVENT_OBJECT_STATECHANGE, ControlId::power);
        }
    } else if ((keys & MK_LBUTTON) != 0 && history_.dragState() == GestureHistory::dragArmed) {
        history_.dragStep(p.sy, (keys & MK_SHIFT) != 0);
    }
}

void KnobView::onLeftButtonDown(WPARAM keys, double x, double y) noexcept
{
    clearBarPress();
    const ViewPoint p = pointIn(width_, height_, x, y);
    const std::int32_t t = hitTestTopBar(p.bx, p.by, menuOpen_, updateStatus());
    if ((t == TopBarItem::redo && history_.redoStack().empty()) ||
        (t == TopBarItem::undo && history_.undoStack().empty()))
        return; // a disabled button
    if (t == TopBarItem::undo || t == TopBarItem::redo) {
        const HWND window = window_;
        const std::uint64_t pressGeneration = generation_;
        closeValueEditor(true, false, nullptr);
        cancelPowerPress();
        history_.cancelKnobDrag(false);
        if (window_ == nullptr || window_ != window || generation_ != pressGeneration)
            return;
        barPressId_ = t;
        barPressInside_ = true;
        pressedItem_ = t;
        focusIndex_ = t - 2; // 2 Undo, 3 Redo
        SetFocus(window_);
        focusVisible_ = false; // a click shows no focus ring (WM_SETFOCUS has just set it)
        takeCapture();
        invalidateWindow();
        return;
    }

    // The help menu's share of the click: m = 0 leaves it to the scene.
    std::int32_t m = 0;
    if (t == TopBarItem::help) {
        menuOpen_ = !menuOpen_;
        hoverItem_ = -1;
        m = TopBarItem::help;
    } else if (!menuOpen_) {
        m = p.by >= 0.0 && p.by < barHeightPx ? TopBarItem::help : TopBarItem::none;
    } else if (t >= TopBarItem::checkUpdates) {
        m = t; // the update section keeps the menu open
    } else {
        menuOpen_ = false;
        hoverItem_ = -1;
        m = t == TopBarItem::none ? TopBarItem::help : t;
    }
    if (m != TopBarItem::none) {
        if (m == TopBarItem::help && menuOpen_)
            menuFocus_ = ControlId::userGuide;
        runMenuAction(m);
        return;
    }
    sceneClick(p.sx, p.sy, false, resetModifier(keys));
}

void KnobView::onLeftButtonDoubleClick(WPARAM keys, double x, double y) noexcept
{
    const ViewPoint p = pointIn(width_, height_, x, y);
    if (p.sy >= 0.0 && !menuOpen_)
        sceneClick(p.sx, p.sy, true, resetModifier(keys)); // double clicks in the top bar do nothing
}

void KnobView::sceneClick(double sx, double sy, bool doubleClick, bool reset) noexcept
{
    const HWND window = window_;
    const std::uint64_t clickGeneration = generation_;
    auto unchanged = [&] { return window_ != nullptr && window_ == window && generation_ == clickGeneration; };
    closeValueEditor(true, false, nullptr);
    history_.cancelKnobDrag(false);
    if (!unchanged())
        return;
    if (inPowerArea(sx, sy)) {
        powerPress(sx, sy);
        return;
    }
    if (hitTestScene(sx, sy) != SceneHit::knob)
        return;
    cancelPowerPress();
    focusIndex_ = 0;
    SetFocus(window_);
    focusVisible_ = false; // WM_SETFOCUS set it; a click shows no focus ring
    if (!unchanged())
        return;
    markActivity();
    if (doubleClick && !reset && inValueTextBox(sx, sy)) {
        openValueEditor();
        return;
    }
    if (!doubleClick && !reset) {
        history_.armDrag(sy);
        takeCapture();
        invalidateWindow();
        return;
    }
    history_.resetAmount(); // a double click on the knob, or any click with Ctrl
}

void KnobView::powerPress(double sx, double sy) noexcept
{
    cancelPowerPress();
    focusIndex_ = 1;
    if (window_ != nullptr)
        SetFocus(window_);
    focusVisible_ = false;
    if (window_ == nullptr || removing_ || destroying_)
        return;
    powerMouseDown_ = true;
    powerPressInside_ = inPowerArea(sx, sy);
    takeCapture();
    notifyAccessibility(EVENT_OBJECT_FOCUS, ControlId::power);
    notifyAccessibility(EVENT_OBJECT_STATECHANGE, ControlId::power);
    invalidateWindow();
}

void KnobView::onLeftButtonUp(double x, double y) noexcept
{
    const ViewPoint p = pointIn(width_, height_, x, y);
    if (barPressId_ != 0) {
        const std::int32_t t = hitTestTopBar(p.bx, p.by, menuOpen_, updateStatus());
        const std::int32_t pressed = barPressId_;
        clearBarPress();
        if (pressed == t)
            history_.stepHistory(pressed == TopBarItem::redo); // released on the button it pressed
        return;
    }
    if (powerMouseDown_) {
        powerMouseDown_ = false;
        powerPressInside_ = false;
        const bool inside = inPowerArea(p.sx, p.sy);
        releaseCapture();
        notifyAccessibility(EVENT_OBJECT_STATECHANGE, ControlId::power);
        if (inside)
            history_.togglePower();
        invalidateWindow();
        return;
    }
    history_.cancelKnobDrag(false); // the end of a drag: one gesture, one history entry
    invalidateWindow();
}

void KnobView::onMouseWheel(WPARAM wParam, LPARAM lParam) noexcept
{
    if (window_ == nullptr)
        return;
    POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; // screen coordinates
    ScreenToClient(window_, &point);
    const ViewPoint p = pointIn(width_, height_, point.x, point.y);
    if (p.sy < 0.0 || menuOpen_)
        return;
    if (editWindow_ != nullptr && inValueTextBox(p.sx, p.sy))
        return; // the wheel over the open box belongs to the box
    closeValueEditor(true, false, nullptr);
    if (hitTestScene(p.sx, p.sy) != SceneHit::knob)
        return;
    const double notches = GET_WHEEL_DELTA_WPARAM(wParam) / static_cast<double>(WHEEL_DELTA);
    history_.wheelStep(notches, (GET_KEYSTATE_WPARAM(wParam) & MK_SHIFT) != 0);
}

bool KnobView::onKeyMessage(UINT virtualKey) noexcept
{
    if (virtualKey == VK_ESCAPE && menuOpen_) {
        closeMenuByKey();
        return true;
    }
    if (virtualKey == VK_F1) {
        if (menuOpen_)
            closeMenuByKey();
        else
            resetUpdateCheck();
        invalidateWindow();
        openReportDialog();
        return true;
    }
    if (menuOpen_) {
        runMenuKey(virtualKey);
        return true;
    }
    return runViewKey(virtualKey, GetKeyState(VK_SHIFT) < 0);
}

bool KnobView::runViewKey(UINT virtualKey, bool shift) noexcept
{
    if (editWindow_ != nullptr || window_ == nullptr)
        return false; // the open box has the keys
    bool handled = true;
    if (virtualKey == VK_TAB) {
        clearBarPress();
        cancelPowerPress();
        focusIndex_ = nextTabFocus(focusIndex_, shift);
        focusVisible_ = true;
        SetFocus(window_);
        notifyAccessibility(EVENT_OBJECT_FOCUS, focusIndex_ + 1);
    } else if (focusIndex_ == 1) { // the power switch
        if (virtualKey == VK_RETURN || virtualKey == VK_SPACE) {
            if (powerKeyDown_ == 0 && !powerMouseDown_) {
                powerKeyDown_ = virtualKey; // toggles on release
                notifyAccessibility(EVENT_OBJECT_STATECHANGE, ControlId::power);
            }
        } else if (virtualKey == VK_ESCAPE) {
            cancelPowerPress();
        } else {
            handled = false;
        }
    } else if (focusIndex_ <= 0) { // the knob, or nothing yet
        const double amount = clampedAmount(client_->amount());
        const double step = shift ? GestureHistory::fineStepSize : GestureHistory::stepSize;
        if (virtualKey == VK_ESCAPE) {
            if (history_.dragState() != GestureHistory::dragArmed && !history_.knobGestureOpen())
                return false;
            history_.cancelKnobDrag(true); // the amount returns to where the drag began
        } else if (focusIndex_ != 0 || !focusVisible_) {
            handled = false;
        } else if (virtualKey == VK_RETURN) {
            openValueEditor();
        } else if (virtualKey == VK_HOME) {
            history_.sendAmountGesture(0.0);
        } else if (virtualKey == VK_END) {
            history_.sendAmountGesture(1.0);
        } else if (virtualKey == VK_UP || virtualKey == VK_RIGHT) {
            history_.sendAmountGesture(amount + step);
        } else if (virtualKey == VK_LEFT || virtualKey == VK_DOWN) {
            history_.sendAmountGesture(amount - step);
        } else {
            handled = false;
        }
    } else { // Undo (2) or Redo (3)
        if (virtualKey == VK_RETURN || virtualKey == VK_SPACE) {
            const bool empty = focusIndex_ == 2 ? history_.undoStack().empty() : history_.redoStack().empty();
            if (!empty) {
                if (barPressKey_ == 0)
                    barPressKey_ = virtualKey; // steps on release
                pressedItem_ = focusIndex_ + 2;
            }
        } else if (virtualKey == VK_ESCAPE) {
            clearBarPress();
        } else {
            handled = false;
        }
    }
    if (handled)
        invalidateWindow();
    return handled;
}

bool KnobView::onKeyRelease(UINT virtualKey) noexcept
{
    if (barPressKey_ != 0 && virtualKey == barPressKey_) {
        const std::int32_t focused = focusIndex_;
        clearBarPress();
        if (focused == 2 || focused == 3)
            history_.stepHistory(focused == 3);
        return true;
    }
    if (powerKeyDown_ != 0 && virtualKey == powerKeyDown_) {
        powerKeyDown_ = 0;
        notifyAccessibility(EVENT_OBJECT_STATECHANGE, ControlId::power);
        history_.togglePower();
        invalidateWindow();
        return true;
    }
    return false;
}

tresult PLUGIN_API KnobView::onWheel(float distance)
{
    Hold hold(*this);
    const double notches = distance;
    if (window_ == nullptr || editWindow_ != nullptr || !focusVisible_ || !std::isfinite(notches) || focusIndex_ != 0)
        return kResultFalse;
    history_.wheelStep(notches, false);
    return kResultOk;
}

tresult PLUGIN_API KnobView::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    Hold hold(*this);
    fineModifier_ = (modifiers & vstmodifier::command) != 0; // Ctrl on Windows
    if (editWindow_ != nullptr)
        return forwardHostKey(static_cast<char16_t>(key), keyCode, modifiers) ? kResultOk : kResultFalse;
    if (window_ == nullptr)
        return kResultFalse;
    const UINT virtualKey = virtualKeyOfHost(virtualKeyOf(keyCode, static_cast<char16_t>(key), KeyFallback::keyDown));
    if (menuOpen_) {
        runMenuKey(virtualKey); // the menu consumes every key
        return kResultOk;
    }
    return runViewKey(virtualKey, (modifiers & vstmodifier::shift) != 0) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API KnobView::onKeyUp(char16 key, int16 keyCode, int16 modifiers)
{
    Hold hold(*this);
    fineModifier_ = (modifiers & vstmodifier::command) != 0 && keyCode != vstkey::control; // not Ctrl's own release
    const UINT virtualKey = virtualKeyOfHost(virtualKeyOf(keyCode, static_cast<char16_t>(key), KeyFallback::keyUp));
    if (virtualKey == 0)
        return kResultFalse;
    // A host that delivers keys only through onKeyDown and onKeyUp completes its presses here:
    // the power switch toggles, and a held Undo or Redo button steps (rather than staying drawn
    // pressed until the focus moves).
    if ((powerKeyDown_ != 0 && virtualKey == powerKeyDown_) || (barPressKey_ != 0 && virtualKey == barPressKey_))
        return onKeyRelease(virtualKey) ? kResultOk : kResultFalse;
    return kResultFalse;
}

} // namespace zel::oneknob
