#pragma once
// Windows only: the modal report-an-issue dialog (template 9200 from vexlo::resources). Runs on
// the caller's window thread; the caller's window keeps its messages flowing through the modal loop.
#include <windows.h>

namespace zel::report {

// Opens a link (web page or mailto:) in the user's program; true when one was started.
using OpenLink = bool (*)(HWND dialog, const wchar_t* link);
bool shellOpenLink(HWND dialog, const wchar_t* link) noexcept;

// Shows the dialog owned by owner and returns when it closes. Nothing is shown when the module
// that holds this code cannot be found.
void showReportDialog(HWND owner, OpenLink openLink = &shellOpenLink) noexcept;

// The dialog procedure; WM_INITDIALOG's parameter is the OpenLink to use (null: the shell).
INT_PTR CALLBACK reportDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

// The status line texts.
inline constexpr wchar_t copiedText[] = L"Copied. Paste only where you choose.";
inline constexpr wchar_t clipboardUnavailableText[] = L"Clipboard unavailable. Select and copy the preview.";
inline constexpr wchar_t noEmailAppText[] = L"No email app opened. Use the private form instead.";
inline constexpr wchar_t noBrowserText[] = L"No browser opened. Try Open email instead.";

} // namespace zel::report
