// The help menu's actions: the user guide (the product page in the default browser), the
// report-an-issue dialog, the update check with its result and Download, the menu's keys, and
// the reorder event that tells accessibility clients that the set of children may have changed.
#include "editor/knob_view.h"
#include "editor/view_controls.h"
#include "report/report_text.h"

namespace zel::oneknob {
namespace {

/// This build as the update feed knows it: slug "vexlo", version 2.0.0, the second release of
/// the product, the stable channel.
const updates::CheckRequest& updateRequest()
{
    static const updates::CheckRequest request{"vexlo", {2, 0, 0}, 2, false};
    return request;
}

} // namespace

void KnobView::resetUpdateCheck() noexcept { updateState_.reset(window_); }

void KnobView::closeMenuByKey() noexcept
{
    const bool wasOpen = menuOpen_;
    menuOpen_ = false;
    hoverItem_ = -1;
    resetUpdateCheck();
    invalidateWindow();
    if (wasOpen)
        notifyAccessibility(EVENT_OBJECT_REORDER, CHILDID_SELF); // the menu's children are gone
}

void KnobView::openReportDialog() noexcept
{
    if (window_ == nullptr)
        return;
    const HWND window = window_;
    const std::uint64_t dialogGeneration = generation_;
    const bool hadFocus = GetFocus() == window;
    report::showReportDialog(window, openReportLink_); // modal; returns when it closes
    // Closing the dialog activates the host's window, which takes the keyboard focus itself; a
    // keyboard user who opened the dialog from the editor continues in the editor.
    if (hadFocus && window_ == window && generation_ == dialogGeneration && IsWindow(window))
        SetFocus(window);
}

void KnobView::openProductPage() noexcept
{
    if (window_ == nullptr)
        return;
    try {
        const std::string link = report::productPageLink();
        const std::wstring wide(link.begin(), link.end()); // ASCII
        openPage_(window_, wide.c_str());                  // a browser that does not start leaves no message
    } catch (...) {
        // Out of memory for the address: nothing opens, as with a browser that does not start.
    }
}

void KnobView::runMenuAction(std::int32_t item) noexcept
{
    Hold hold(*this);
    if (window_ == nullptr || removing_ || destroying_)
        return;
    const HWND window = window_;
    const std::uint64_t actionGeneration = generation_;
    auto unchanged = [&] { return window_ == window && generation_ == actionGeneration && !removing_ && !destroying_; };
    closeValueEditor(false, false, nullptr);
    cancelPowerPress();
    history_.cancelKnobDrag(false);
    if (!unchanged())
        return;

    if (item > TopBarItem::redo) {
        // Download vanishes while a new check runs: the focus goes to the check entry.
        if (item == TopBarItem::checkUpdates && menuFocus_ == ControlId::download)
            menuFocus_ = ControlId::checkUpdates;
        const int action = item == TopBarItem::checkUpdates ? updates::UpdateCheckState::check
                           : item == TopBarItem::download   ? updates::UpdateCheckState::download
                                                            : 3; // the result line: nothing
        try {
            updateState_.command(window_, action, updateRequest(), report::productPageLink());
        } catch (...) {
            // Out of memory for the page address: nothing starts or opens.
        }
        if (item == TopBarItem::download) {
            menuOpen_ = false;
            hoverItem_ = -1;
            resetUpdateCheck();
        }
    } else if (!menuOpen_) {
        resetUpdateCheck(); // closing the menu forgets any result
    }
    invalidateWindow();

    if (item == TopBarItem::reportIssue)
        openReportDialog();
    else if (item == TopBarItem::userGuide)
        openProductPage();
    if (unchanged())
        notifyAccessibility(EVENT_OBJECT_REORDER, CHILDID_SELF);
}

void KnobView::runMenuKey(UINT virtualKey) noexcept
{
    if (virtualKey > VK_DOWN)
        return; // every key is consumed; these do nothing
    switch (virtualKey) {
    case VK_TAB:
    case VK_DOWN:
    case VK_UP:
        menuFocus_ = nextMenuFocus(menuFocus_, virtualKey != VK_UP, updateStatus());
        hoverItem_ = topBarItemOfMenuEntry(menuFocus_); // drawn highlighted
        focusVisible_ = true;
        notifyAccessibility(EVENT_OBJECT_FOCUS, menuFocus_);
        invalidateWindow();
        break;
    case VK_RETURN:
    case VK_SPACE:
        switch (menuFocus_) {
        case ControlId::userGuide:
        case ControlId::reportIssue:
            menuOpen_ = false;
            hoverItem_ = -1;
            runMenuAction(menuFocus_ == ControlId::userGuide ? TopBarItem::userGuide : TopBarItem::reportIssue);
            break;
        case ControlId::download:
            runMenuAction(TopBarItem::download);
            break;
        case ControlId::checkUpdates:
            runMenuAction(TopBarItem::checkUpdates);
            break;
        default:
            break;
        }
        break;
    case VK_ESCAPE:
        closeMenuByKey();
        break;
    default:
        break;
    }
}

} // namespace zel::oneknob
