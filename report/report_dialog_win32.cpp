#include "report/report_dialog.h"

#include <shellapi.h>

#include <cstring>
#include <string>

#include "plugin/class_info.h"
#include "report/report_text.h"
#include "resources/resource_ids.h"

namespace zel::report {
namespace {

// This plug-in's identity in the report texts; the version is the one the factory reports.
constexpr int productIndex = 0;
constexpr const char* productVersion = oneknob::classinfo::version;
constexpr int formatIndex = 0;

// The report texts are ASCII: one byte becomes one UTF-16 code unit.
std::wstring widen(const std::string& ascii)
{
    std::wstring wide;
    wide.reserve(ascii.size());
    for (const char c : ascii) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return wide;
}

bool consentGiven(HWND dialog) { return IsDlgButtonChecked(dialog, VEXLO_IDC_REPORT_CONSENT) == BST_CHECKED; }

void setStatus(HWND dialog, const wchar_t* text) { SetDlgItemTextW(dialog, VEXLO_IDC_REPORT_STATUS, text); }

// Puts the preview on the clipboard as Unicode text; false on any failure, with nothing leaked:
// the memory belongs to the clipboard only after SetClipboardData succeeded.
bool copyPreview(HWND dialog)
{
    const std::wstring text = widen(previewText(productIndex, productVersion, formatIndex));
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory) {
        return false;
    }
    void* locked = GlobalLock(memory);
    if (!locked) {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(locked, text.c_str(), bytes);
    GlobalUnlock(memory);
    if (!OpenClipboard(dialog)) {
        GlobalFree(memory);
        return false;
    }
    if (!EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, memory)) {
        CloseClipboard();
        GlobalFree(memory);
        return false;
    }
    CloseClipboard();
    return true;
}

void openLink(HWND dialog, const std::string& link, const wchar_t* failureText)
{
    auto open = reinterpret_cast<OpenLink>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!open) {
        open = &shellOpenLink;
    }
    if (open(dialog, widen(link).c_str())) {
        EndDialog(dialog, IDOK);
    } else {
        setStatus(dialog, failureText);
    }
}

void onCommand(HWND dialog, int id)
{
    switch (id) {
    case VEXLO_IDC_REPORT_CONSENT:
        EnableWindow(GetDlgItem(dialog, VEXLO_IDC_REPORT_COPY), consentGiven(dialog));
        break;
    case VEXLO_IDC_REPORT_COPY:
        if (consentGiven(dialog)) {
            setStatus(dialog, copyPreview(dialog) ? copiedText : clipboardUnavailableText);
        }
        break;
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        break;
    case VEXLO_IDC_REPORT_PRIVATE_FORM:
    case IDOK:
        openLink(dialog, privateFormLink(productIndex, productVersion, formatIndex), noBrowserText);
        break;
    case VEXLO_IDC_REPORT_PUBLIC_ISSUE:
        openLink(dialog, publicIssueLink(productIndex), noBrowserText);
        break;
    case VEXLO_IDC_REPORT_EMAIL:
        openLink(dialog, emailLink(), noEmailAppText);
        break;
    default:
        break;
    }
}

} // namespace

bool shellOpenLink(HWND dialog, const wchar_t* link) noexcept
{
    const auto result = ShellExecuteW(dialog, L"open", link, nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

INT_PTR CALLBACK reportDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    try {
        switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            SetDlgItemTextW(dialog, VEXLO_IDC_REPORT_PREVIEW,
                            widen(previewText(productIndex, productVersion, formatIndex)).c_str());
            EnableWindow(GetDlgItem(dialog, VEXLO_IDC_REPORT_COPY), FALSE);
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            switch (id) {
            case VEXLO_IDC_REPORT_CONSENT:
            case VEXLO_IDC_REPORT_COPY:
            case IDCANCEL:
            case IDOK:
            case VEXLO_IDC_REPORT_PRIVATE_FORM:
            case VEXLO_IDC_REPORT_PUBLIC_ISSUE:
            case VEXLO_IDC_REPORT_EMAIL:
                onCommand(dialog, id);
                return TRUE;
            default:
                return FALSE;
            }
        }
        case WM_CLOSE:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    } catch (...) {
        // Only text building can throw (out of memory); the dialog stays as it was.
        return TRUE;
    }
}

void showReportDialog(HWND owner, OpenLink openLink) noexcept
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&productVersion), &module)) {
        return;
    }
    DialogBoxParamW(module, MAKEINTRESOURCEW(VEXLO_IDD_REPORT), owner, &reportDialogProcedure,
                    reinterpret_cast<LPARAM>(openLink));
}

} // namespace zel::report
