// The value entry box: a standard single-line EDIT control the view places over the value
// read-out, keeps in step with the amount while the user has not typed, and commits or cancels
// when it closes. Because some hosts keep keys from child windows, the host's onKeyDown calls are
// forwarded to the open box as well.
#include <oleacc.h>

#include <cwchar>

#include "editor/host_keys.h"
#include "editor/knob_values.h"
#include "editor/knob_view.h"
#include "editor/scoped_flag.h"
#include "editor/value_entry.h"
#include "editor/value_text.h"
#include "editor/view_geometry.h"

namespace zel::oneknob {
namespace {

const wchar_t accessibleBoxName[] = L"Vexlo";

TextSelection boxSelection(HWND box) noexcept
{
    DWORD start = 0, end = 0;
    SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {static_cast<std::int32_t>(start), static_cast<std::int32_t>(end)};
}

int CALLBACK noteFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

/// The first of the editor's faces that GDI has (the system picks a face for "Segoe UI" otherwise).
const wchar_t* boxFaceName(HWND box) noexcept
{
    HDC dc = GetDC(box);
    const wchar_t* chosen = editorFaceNames[0];
    for (const wchar_t* name : editorFaceNames) {
        LOGFONTW wanted{};
        wanted.lfCharSet = DEFAULT_CHARSET;
        wcsncpy(wanted.lfFaceName, name, LF_FACESIZE - 1);
        bool found = false;
        if (dc != nullptr)
            EnumFontFamiliesExW(dc, &wanted, &noteFace, reinterpret_cast<LPARAM>(&found), 0);
        if (found) {
            chosen = name;
            break;
        }
    }
    if (dc != nullptr)
        ReleaseDC(box, dc);
    return chosen;
}

void selectInBox(HWND box, TextSelection selection) noexcept
{
    SendMessageW(box, EM_SETSEL, static_cast<WPARAM>(selection.start), static_cast<LPARAM>(selection.end));
}

} // namespace

bool KnobView::entryBoxIsOurs() const noexcept
{
    return editWindow_ != nullptr && IsWindow(editWindow_) &&
           GetWindowLongPtrW(editWindow_, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this);
}

void KnobView::setEntryBoxText(const wchar_t* text) noexcept
{
    ScopedFlag setting(editSettingText_);
    SetWindowTextW(editWindow_, text);
}

void KnobView::openValueEditor() noexcept
{
    if (window_ == nullptr || removing_ || destroying_)
        return;
    const HWND window = window_;
    const std::uint64_t openGeneration = generation_;
    auto unchanged = [&] { return window_ == window && generation_ == openGeneration; };

    closeValueEditor(true, false, nullptr);
    history_.cancelKnobDrag(false);
    if (!unchanged())
        return;
    editShownValue_ = clampedAmount(client_->amount());
    formatAmount(editShownValue_, editShownText_, std::size(editShownText_));
    if (!unchanged())
        return;
    focusIndex_ = 0;
    editKind_ = 0;
    focusVisible_ = false;

    editWindow_ =
        CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_CENTER, 0, 0, 1, 1,
                        window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(entryBoxControlId)), module_, nullptr);
    if (editWindow_ == nullptr) {
        editKind_ = -1;
        return;
    }
    SetWindowLongPtrW(editWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (!unchanged()) {
        closeValueEditor(false, false, nullptr);
        return;
    }
    SetLastError(0);
    const LONG_PTR previous =
        SetWindowLongPtrW(editWindow_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&KnobView::entryBoxProcedure));
    if (previous == 0 && GetLastError() != 0) {
        closeValueEditor(false, false, nullptr);
        return;
    }
    editPreviousProcedure_ = reinterpret_cast<WNDPROC>(previous);

    SendMessageW(editWindow_, EM_LIMITTEXT, entryTextLimit, 0);
    layoutValueEditor();
    setEntryBoxText(editShownText_);
    editDirty_ = false;

    // The box's accessible name. Failing COM or the property service only leaves it unnamed.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    editComInitialised_ = SUCCEEDED(com);
    void* service = nullptr;
    if (SUCCEEDED(
            CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices, &service)) &&
        service != nullptr) {
        editPropertyService_ = static_cast<IAccPropServices*>(service);
        editPropertyService_->SetHwndPropStr(editWindow_, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                             PROPID_ACC_NAME, accessibleBoxName);
    }

    if (entryBoxIsOurs() && unchanged()) {
        ShowWindow(editWindow_, SW_SHOW);
        SetFocus(editWindow_);
        SendMessageW(editWindow_, EM_SETSEL, 0, -1);
        invalidateWindow();
    } else {
        closeValueEditor(false, false, nullptr);
    }
}

void KnobView::closeValueEditor(bool commit, bool refocus, HWND dyingBox) noexcept
{
    if (editClosing_ ||
        (editWindow_ == nullptr && editFont_ == nullptr && editPropertyService_ == nullptr && !editComInitialised_))
        return;
    ScopedFlag closing(editClosing_);
    const HWND window = window_;
    const std::uint64_t closeGeneration = generation_;
    const std::int32_t kind = editKind_;

    wchar_t typed[entryTextCapacity] = {};
    bool changed = false;
    if (editWindow_ != nullptr && entryBoxIsOurs()) {
        const int length = GetWindowTextLengthW(editWindow_);
        const bool readable = length >= 0 && static_cast<std::size_t>(length) < entryTextCapacity;
        if (commit && editDirty_ && readable)
            GetWindowTextW(editWindow_, typed, static_cast<int>(std::size(typed)));
        changed = readable && editDirty_ && std::wcscmp(typed, editShownText_) != 0;
        const HWND box = editWindow_;
        const WNDPROC previous = editPreviousProcedure_;
        editWindow_ = nullptr;
        editPreviousProcedure_ = nullptr;
        editKind_ = -1;
        editDirty_ = false;
        if (editPropertyService_ != nullptr) {
            MSAAPROPID name = PROPID_ACC_NAME;
            editPropertyService_->ClearHwndProps(box, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &name, 1);
            editPropertyService_->Release();
            editPropertyService_ = nullptr;
        }
        if (box != dyingBox) {
            SetWindowLongPtrW(box, GWLP_USERDATA, 0);
            if (previous != nullptr)
                SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
            DestroyWindow(box);
        }
    } else {
        // The box is gone already, or belongs to someone else: forget it, destroy nothing.
        editWindow_ = nullptr;
        editPreviousProcedure_ = nullptr;
        editKind_ = -1;
        editDirty_ = false;
        if (editPropertyService_ != nullptr) {
            editPropertyService_->Release();
            editPropertyService_ = nullptr;
        }
    }
    if (editFont_ != nullptr) {
        DeleteObject(editFont_);
        editFont_ = nullptr;
    }
    if (editComInitialised_) {
        CoUninitialize();
        editComInitialised_ = false;
    }

    const bool unchanged = window_ == window && generation_ == closeGeneration;
    if (commit && changed && unchanged && kind == 0) {
        // A text that does not parse, or parses to the current value, changes nothing.
        const std::optional<double> value = parseAmount(typed);
        if (value && *value != clampedAmount(client_->amount())) {
            history_.beginKnobGesture();
            history_.setKnobValue(*value);
            history_.endKnobGesture();
        }
    }
    if (refocus && window_ == window && generation_ == closeGeneration && window_ != nullptr) {
        focusVisible_ = true;
        SetFocus(window_);
    }
    invalidateWindow();
}

void KnobView::layoutValueEditor() noexcept
{
    if (editWindow_ == nullptr || !entryBoxIsOurs())
        return;
    const EntryBoxLayout layout = entryBoxLayout(width_, height_);
    SetWindowPos(editWindow_, nullptr, layout.left, layout.top, layout.right - layout.left, layout.bottom - layout.top,
                 SWP_NOACTIVATE | SWP_NOZORDER);
    const HFONT font =
        CreateFontW(-layout.fontHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, boxFaceName(editWindow_));
    if (font != nullptr) {
        SendMessageW(editWindow_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        if (editFont_ != nullptr)
            DeleteObject(editFont_);
        editFont_ = font;
    }
    SendMessageW(editWindow_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN,
                 MAKELPARAM(layout.marginPixels, layout.marginPixels));
}

LRESULT KnobView::answerCtlColorEdit(HDC dc, HWND control) noexcept
{
    if (control == nullptr || control != editWindow_)
        return DefWindowProcW(window_, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                              reinterpret_cast<LPARAM>(control));
    SetTextColor(dc, RGB(241, 244, 245));
    SetBkColor(dc, RGB(0, 0, 0));
    return reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH));
}

void KnobView::onEntryBoxChange() noexcept
{
    if (editSettingText_ || editWindow_ == nullptr)
        return;
    const int length = GetWindowTextLengthW(editWindow_);
    if (length < 0 || static_cast<std::size_t>(length) > entryTextLimit) {
        editDirty_ = true;
        return;
    }
    wchar_t text[entryTextCapacity] = {};
    GetWindowTextW(editWindow_, text, static_cast<int>(std::size(text)));
    editDirty_ = std::wcscmp(text, editShownText_) != 0;
}

void KnobView::synchroniseValueEditor() noexcept
{
    if (editWindow_ == nullptr)
        return;
    if (!entryBoxIsOurs()) {
        closeValueEditor(false, false, nullptr);
        return;
    }
    if (editDirty_)
        return; // the user's typing is never overwritten
    const HWND box = editWindow_;
    const double shown = clampedAmount(client_->amount());
    if (editWindow_ != box || shown == editShownValue_)
        return;
    editShownValue_ = shown;
    wchar_t text[entryTextCapacity];
    formatAmount(shown, text, std::size(text));
    if (std::wcscmp(text, editShownText_) == 0)
        return;
    const TextSelection old = boxSelection(box);
    const auto oldLength = static_cast<std::int32_t>(std::wcslen(editShownText_));
    std::wcscpy(editShownText_, text);
    setEntryBoxText(editShownText_);
    selectInBox(box, selectionAfterRefresh(old, oldLength, static_cast<std::int32_t>(std::wcslen(text))));
}

bool KnobView::runEntryBoxKey(UINT virtualKey) noexcept
{
    switch (virtualKey) {
    case VK_TAB: {
        const HWND window = window_;
        const std::uint64_t keyGeneration = generation_;
        closeValueEditor(true, false, nullptr);
        if (window_ == window && generation_ == keyGeneration && window_ != nullptr) {
            focusIndex_ = 1; // the power switch follows the knob in the Tab order
            focusVisible_ = true;
            SetFocus(window_);
            invalidateWindow();
        }
        return true;
    }
    case VK_RETURN:
        closeValueEditor(true, true, nullptr);
        return true;
    case VK_ESCAPE:
        closeValueEditor(false, true, nullptr);
        return true;
    default:
        return false;
    }
}

bool KnobView::forwardHostKey(char16_t character, std::int16_t keyCode, std::int16_t modifiers) noexcept
{
    if (!entryBoxIsOurs())
        return false;
    const HWND box = editWindow_;
    const EntryKey key = classifyEntryKey(character, keyCode, modifiers);
    using Action = EntryKey::Action;
    switch (key.action) {
    case Action::notHandled:
        return false;
    case Action::selectAll:
        SendMessageW(box, EM_SETSEL, 0, -1);
        return true;
    case Action::copy:
        SendMessageW(box, WM_COPY, 0, 0);
        return true;
    case Action::undo:
        SendMessageW(box, WM_UNDO, 0, 0);
        return true;
    case Action::cut:
        SendMessageW(box, WM_CUT, 0, 0);
        return true;
    case Action::paste:
        SendMessageW(box, WM_PASTE, 0, 0);
        return true;
    case Action::tab:
        return runEntryBoxKey(VK_TAB);
    case Action::enter:
        return runEntryBoxKey(VK_RETURN);
    case Action::escape:
        return runEntryBoxKey(VK_ESCAPE);
    case Action::backspace:
        SendMessageW(box, WM_CHAR, 8, 0);
        return true;
    case Action::deleteForward:
        SendMessageW(box, WM_KEYDOWN, VK_DELETE, 0);
        return true;
    case Action::typeCharacter:
        SendMessageW(box, WM_CHAR, key.character, 0);
        return true;
    case Action::caret: {
        const TextSelection selection = boxSelection(box);
        const auto length = static_cast<std::int32_t>(GetWindowTextLengthW(box));
        bool caretAtStart = false;
        if (selection.start != selection.end) {
            // Where the caret is drawn tells which end of the selection it sits at.
            POINT caret{};
            if (GetCaretPos(&caret)) {
                const LRESULT hit = SendMessageW(box, EM_CHARFROMPOS, 0, MAKELPARAM(caret.x, caret.y));
                caretAtStart = static_cast<std::int32_t>(LOWORD(hit)) <= selection.start;
            }
        }
        const bool shift = (modifiers & vstmodifier::shift) != 0;
        selectInBox(box, moveCaret(key.caret, shift, selection, caretAtStart, length));
        SendMessageW(box, EM_SCROLLCARET, 0, 0);
        return true;
    }
    }
    return false;
}

LRESULT CALLBACK KnobView::entryBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* view = reinterpret_cast<KnobView*>(GetWindowLongPtrW(box, GWLP_USERDATA));
    if (view == nullptr)
        return DefWindowProcW(box, message, wParam, lParam);
    Hold hold(*view);
    return view->handleEntryBoxMessage(box, message, wParam, lParam);
}

LRESULT KnobView::handleEntryBoxMessage(HWND box, UINT message, WPARAM wParam, LPARAM lParam)
{
    const WNDPROC previous = editPreviousProcedure_;
    auto forward = [&] {
        return previous != nullptr ? CallWindowProcW(previous, box, message, wParam, lParam)
                                   : DefWindowProcW(box, message, wParam, lParam);
    };
    switch (message) {
    case WM_CHAR:
        if (wParam == VK_TAB || wParam == VK_RETURN || wParam == VK_ESCAPE)
            return 0; // handled as keys; no beep
        return forward();
    case WM_KEYDOWN:
        if (runEntryBoxKey(static_cast<UINT>(wParam)))
            return 0;
        if (wParam == 'A' && (GetKeyState(VK_CONTROL) & 0x8000) != 0) {
            SendMessageW(box, EM_SETSEL, 0, -1);
            return 0;
        }
        return forward();
    case WM_GETDLGCODE:
        return forward() | DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTALLKEYS;
    default:
        break;
    }
    const LRESULT result = forward();
    if (!editClosing_) {
        if (message == WM_KILLFOCUS)
            closeValueEditor(true, false, nullptr);
        else if (message == WM_NCDESTROY)
            closeValueEditor(false, false, box);
    }
    return result;
}

} // namespace zel::oneknob
