#include "editor/view_controls.h"

#include <array>

#include "editor/view_geometry.h"

namespace zel::oneknob {
namespace {

using updates::CheckStatus;

bool hasResultLine(CheckStatus status) noexcept
{
    return status == CheckStatus::updateAvailable || status == CheckStatus::upToDate || status == CheckStatus::failed;
}

/// The bottom of the menu's update section in bar px: the check row, then the result line and
/// the Download row as the status shows them.
double updateSectionBottom(CheckStatus status) noexcept
{
    if (status == CheckStatus::updateAvailable)
        return 167.0 + 32.0 + 29.0 + 32.0;
    return hasResultLine(status) ? 167.0 + 32.0 + 29.0 : 167.0 + 32.0;
}

} // namespace

bool inPowerArea(double sx, double sy) noexcept { return sx >= 194.0 && sx < 240.0 && sy >= 151.0 && sy < 197.0; }

bool inValueTextBox(double sx, double sy) noexcept { return sx >= 98.0 && sx < 168.0 && sy >= 181.0 && sy < 204.0; }

SceneHit hitTestScene(double sx, double sy) noexcept
{
    if (inPowerArea(sx, sy))
        return SceneHit::power;
    const double dx = sx - 133.0, dy = sy - 129.0;
    if (dx * dx + dy * dy <= 2304.0 || inValueTextBox(sx, sy))
        return SceneHit::knob;
    return SceneHit::nothing;
}

std::int32_t hitTestTopBar(double bx, double by, bool menuOpen, CheckStatus status) noexcept
{
    const bool buttonRow = by >= 4.0 && by < 30.0;
    if (buttonRow && bx >= 278.0 && bx < 306.0)
        return TopBarItem::help;
    if (!menuOpen) {
        if (buttonRow && bx >= 214.0 && bx < 242.0)
            return TopBarItem::undo;
        if (buttonRow && bx >= 246.0 && bx < 274.0)
            return TopBarItem::redo;
        return TopBarItem::none;
    }
    if (by >= 167.0 && bx >= 89.0 && bx < 300.0 && by < updateSectionBottom(status)) {
        const double dy = by - 167.0;
        if (dy < 32.0)
            return status == CheckStatus::checking ? TopBarItem::updateStatus : TopBarItem::checkUpdates;
        if (status == CheckStatus::updateAvailable && dy >= 61.0)
            return TopBarItem::download;
        return TopBarItem::updateStatus;
    }
    if (bx >= 84.0 && bx < 307.0) {
        if (by >= 97.0 && by < 133.0)
            return TopBarItem::userGuide;
        if (by >= 133.0 && by < 167.0)
            return TopBarItem::reportIssue;
    }
    return TopBarItem::none;
}

std::int32_t nextTabFocus(std::int32_t focusIndex, bool backwards) noexcept
{
    if (focusIndex < 0 || focusIndex > 3)
        return backwards ? 3 : 0;
    return backwards ? (focusIndex + 3) % 4 : (focusIndex + 1) % 4;
}

std::int32_t nextMenuFocus(std::int32_t menuFocus, bool forward, CheckStatus status) noexcept
{
    const std::array<std::int32_t, 4> entries{ControlId::userGuide, ControlId::reportIssue, ControlId::checkUpdates,
                                              ControlId::download};
    const std::size_t count = status == CheckStatus::updateAvailable ? 4 : 3;
    // The entry after (or before) the current one in that order; an id that is not an entry
    // right now (Download after its row vanished) counts by its place in the order.
    if (forward) {
        for (std::size_t i = 0; i < count; ++i) {
            if (entries[i] > menuFocus)
                return entries[i];
        }
        return entries[0];
    }
    for (std::size_t i = count; i-- > 0;) {
        if (entries[i] < menuFocus)
            return entries[i];
    }
    return entries[count - 1];
}

std::int32_t topBarItemOfMenuEntry(std::int32_t control) noexcept
{
    switch (control) {
    case ControlId::userGuide:
        return TopBarItem::userGuide;
    case ControlId::reportIssue:
        return TopBarItem::reportIssue;
    case ControlId::checkUpdates:
        return TopBarItem::checkUpdates;
    case ControlId::download:
        return TopBarItem::download;
    default:
        return TopBarItem::none;
    }
}

std::int32_t controlOfTopBarItem(std::int32_t item) noexcept
{
    switch (item) {
    case TopBarItem::help:
        return ControlId::help;
    case TopBarItem::userGuide:
        return ControlId::userGuide;
    case TopBarItem::reportIssue:
        return ControlId::reportIssue;
    case TopBarItem::undo:
        return ControlId::undo;
    case TopBarItem::redo:
        return ControlId::redo;
    case TopBarItem::checkUpdates:
        return ControlId::checkUpdates;
    case TopBarItem::download:
        return ControlId::download;
    case TopBarItem::updateStatus:
        return ControlId::updateStatus;
    default:
        return -1;
    }
}

std::int32_t accessibleChildCount(bool menuOpen, CheckStatus status) noexcept
{
    if (!menuOpen)
        return 5;
    if (status == CheckStatus::updateAvailable)
        return 10;
    return hasResultLine(status) ? 9 : 8;
}

const wchar_t* accessibleName(std::int32_t child, CheckStatus status) noexcept
{
    switch (child) {
    case ControlId::view:
    case ControlId::knob:
        return L"Vexlo";
    case ControlId::power:
        return L"Power";
    case ControlId::undo:
        return L"Undo";
    case ControlId::redo:
        return L"Redo";
    case ControlId::help:
        return L"Help";
    case ControlId::userGuide:
        return L"User guide";
    case ControlId::reportIssue:
        return L"Report an issue";
    case ControlId::checkUpdates:
        return status == CheckStatus::checking ? L"Checking..." : L"Check for updates";
    case ControlId::updateStatus:
        if (status == CheckStatus::upToDate)
            return L"You're up to date.";
        if (status == CheckStatus::updateAvailable)
            return L"A new version is available.";
        return L"Could not check for updates.";
    case ControlId::download:
        return L"Download";
    default:
        return nullptr;
    }
}

const wchar_t* accessibleDefaultAction(std::int32_t child) noexcept
{
    switch (child) {
    case ControlId::knob:
        return L"Edit signed amount";
    case ControlId::power:
        return L"Toggle power";
    case ControlId::undo:
        return L"Undo";
    case ControlId::redo:
        return L"Redo";
    case ControlId::help:
    case ControlId::userGuide:
    case ControlId::reportIssue:
    case ControlId::checkUpdates:
    case ControlId::download:
        return L"Press";
    default:
        return nullptr;
    }
}

std::optional<ClientRect> accessibleLocation(std::int32_t child, double width, double height) noexcept
{
    struct Area {
        bool scene; ///< scene units, else bar px
        double left, right, top, bottom;
    };
    static constexpr Area areas[] = {
        {true, 73, 193, 69, 204},   // 1 the knob with its value text
        {true, 194, 240, 151, 197}, // 2 power
        {false, 214, 242, 4, 30},   // 3 Undo
        {false, 246, 274, 4, 30},   // 4 Redo
        {false, 278, 306, 4, 30},   // 5 Help
        {false, 89, 300, 97, 129},  // 6 User guide
        {false, 89, 300, 133, 165}, // 7 Report an issue
        {false, 89, 300, 167, 199}, // 8 Check for updates
        {false, 89, 300, 199, 228}, // 9 the result line
        {false, 89, 300, 228, 260}, // 10 Download
    };
    if (child == ControlId::view)
        return ClientRect{0.0, 0.0, width, height};
    if (child < ControlId::knob || child > ControlId::download)
        return std::nullopt;
    const Area& a = areas[child - 1];
    const ViewSpaces spaces{width, height};
    if (a.scene) {
        return ClientRect{spaces.sceneToDeviceX(a.left), spaces.sceneToDeviceY(a.top),
                          (a.right - a.left) * spaces.sceneScaleX(), (a.bottom - a.top) * spaces.sceneScaleY()};
    }
    const double s = spaces.barScale();
    return ClientRect{a.left * s, a.top * s, (a.right - a.left) * s, (a.bottom - a.top) * s};
}

std::optional<std::int32_t> accessibleHitTest(double x, double y, double width, double height, bool menuOpen,
                                              CheckStatus status) noexcept
{
    // Outside is outside the client area: every point of the top bar, its top rows included,
    // belongs to the view.
    if (!(x >= 0.0 && x < width && y >= 0.0 && y < height))
        return std::nullopt;
    const ViewSpaces spaces{width, height};
    const std::int32_t item = hitTestTopBar(spaces.deviceToBar(x), spaces.deviceToBar(y), menuOpen, status);
    // While a check runs its row is inert for the pointer (it hits as the result line), but the
    // result line is no child then: the row is the entry that reads "Checking...".
    if (item == TopBarItem::updateStatus && status == CheckStatus::checking)
        return ControlId::checkUpdates;
    if (item != TopBarItem::none)
        return controlOfTopBarItem(item);
    const double sx = spaces.deviceToSceneX(x), sy = spaces.deviceToSceneY(y);
    if (sy < 0.0)
        return ControlId::view;
    return static_cast<std::int32_t>(hitTestScene(sx, sy)) + 1;
}

bool isViewDialogKey(std::uint32_t virtualKey) noexcept
{
    switch (virtualKey) {
    case 0x09: // Tab
    case 0x0D: // Enter
    case 0x1B: // Esc
    case 0x23: // End
    case 0x24: // Home
    case 0x25: // Left
    case 0x26: // Up
    case 0x27: // Right
    case 0x28: // Down
        return true;
    default:
        return false;
    }
}

} // namespace zel::oneknob
