#pragma once
// The editor's controls free of any window system: what a point hits (the scene and the top bar
// with its help menu), the Tab order, the help menu's keyboard order, and the accessibility tree's
// children (how many, their names, default actions, rectangles and hit test).
//
// Two numberings, as the input handlers, the menu and accessibility share them: ControlId numbers
// the controls as accessibility children, TopBarItem the hit-test results and action codes of the
// top bar and the help menu.

#include <cstdint>
#include <optional>

#include "updates/check_status.h"

namespace zel::oneknob {

/// The editor's controls, numbered as their accessibility children.
struct ControlId {
    static constexpr std::int32_t view = 0, knob = 1, power = 2, undo = 3, redo = 4, help = 5, userGuide = 6,
                                  reportIssue = 7, checkUpdates = 8, updateStatus = 9, download = 10;
};

/// Hit-test results and action codes of the top bar and the help menu.
struct TopBarItem {
    static constexpr std::int32_t none = 0, help = 1, userGuide = 2, reportIssue = 3, undo = 4, redo = 5,
                                  checkUpdates = 6, download = 7, updateStatus = 8;
};

/// What a scene point hits.
enum class SceneHit : std::int32_t {
    nothing = -1,
    knob = 0, ///< the knob or its value text
    power = 1,
};

/// The power switch: 194 ≤ sx < 240, 151 ≤ sy < 197 (scene units).
bool inPowerArea(double sx, double sy) noexcept;
/// The value read-out under the knob, where the entry box opens: 98 ≤ sx < 168, 181 ≤ sy < 204.
bool inValueTextBox(double sx, double sy) noexcept;
/// The power switch first, then the knob (radius 48 about (133, 129)) or its value text.
SceneHit hitTestScene(double sx, double sy) noexcept;

/// The top-bar item under a point in bar px (the help menu hangs below the bar in the same space):
/// Help always; Undo and Redo only while the menu is closed; the menu's entries while it is open.
std::int32_t hitTestTopBar(double bx, double by, bool menuOpen, updates::CheckStatus status) noexcept;

/// The Tab order knob, power, Undo, Redo (focus index 0..3; −1 none): the next index, or with
/// `backwards` the previous one. From no focus Tab goes to the knob, Shift+Tab to Redo.
std::int32_t nextTabFocus(std::int32_t focusIndex, bool backwards) noexcept;

/// The help menu's keyboard order over User guide, Report, Check for updates and, while a newer
/// release is shown, Download (the result line is skipped); wraps at both ends.
std::int32_t nextMenuFocus(std::int32_t menuFocus, bool forward, updates::CheckStatus status) noexcept;

/// The TopBarItem drawn highlighted for a focused menu entry (its ControlId); none for others.
std::int32_t topBarItemOfMenuEntry(std::int32_t control) noexcept;

/// The ControlId of a top-bar hit; −1 for none.
std::int32_t controlOfTopBarItem(std::int32_t item) noexcept;

/// Accessibility children: 5 while the menu is closed; with it open 10 while a newer release is
/// shown, 9 with another result, else 8.
std::int32_t accessibleChildCount(bool menuOpen, updates::CheckStatus status) noexcept;

/// The accessible name of a child (valid ids only; the update entries follow the status).
const wchar_t* accessibleName(std::int32_t child, updates::CheckStatus status) noexcept;

/// The default action's text; null for the view itself, the result line and unknown ids.
const wchar_t* accessibleDefaultAction(std::int32_t child) noexcept;

/// A rectangle in client pixels (doubles, as computed before rounding).
struct ClientRect {
    double left, top, width, height;
};
/// Where a child lies in a view of W x H device pixels; nullopt for an unknown id.
std::optional<ClientRect> accessibleLocation(std::int32_t child, double width, double height) noexcept;

/// The accessibility hit test at a client-pixel point: the child id, 0 for the view itself, or
/// nullopt when the point lies outside the client area (the whole top bar is inside). The check
/// row of a running check is its own entry (8), never the absent result line.
std::optional<std::int32_t> accessibleHitTest(double x, double y, double width, double height, bool menuOpen,
                                              updates::CheckStatus status) noexcept;

/// The keys the view asks the dialog manager for (WM_GETDLGCODE): Tab, Enter, Esc, End, Home and
/// the arrows.
bool isViewDialogKey(std::uint32_t virtualKey) noexcept;

} // namespace zel::oneknob
