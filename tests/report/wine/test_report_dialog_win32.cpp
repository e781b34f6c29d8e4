// The report-an-issue dialog under Wine: the template as compiled, the live controls and their
// layout, the consent rule for copying, the clipboard, link opening and the status texts. The
// dialog is modal, so each scenario runs from a thread timer inside its modal loop.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report_dialog.h"
#include "report/report_text.h"
#include "resources/resource_ids.h"

namespace zel::report {
namespace {

std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

const std::wstring preview = widen(previewText(0, "2.0.0", 0));

// What the test opener saw, and what it answers.
std::vector<std::wstring> openedLinks;
bool openerSucceeds = false;
bool testOpener(HWND, const wchar_t* link)
{
    openedLinks.emplace_back(link);
    return openerSucceeds;
}

std::function<void(HWND)> scenario;
bool scenarioRan = false;
bool forcedClose = false;
HWND ownerWindow = nullptr;

HWND findDialog() { return FindWindowW(L"#32770", L"Report an issue"); }

// Fires only when the dialog is still running its modal loop well after the scenario.
void CALLBACK closeLeftOpenDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    if (const HWND dialog = findDialog()) {
        forcedClose = true;
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
}

UINT_PTR closeTimer = 0;

void CALLBACK runScenario(HWND, UINT, UINT_PTR timer, DWORD)
{
    const HWND dialog = findDialog();
    if (!dialog) {
        return; // not created yet
    }
    KillTimer(nullptr, timer);
    scenarioRan = true;
    scenario(dialog);
    closeTimer = SetTimer(nullptr, 0, 150, closeLeftOpenDialog);
}

// Shows the dialog and runs body inside it; true when the dialog was still open after body
// (EndDialog only ends the modal loop once control returns to it, so this is judged by a timer).
bool withDialog(const std::function<void(HWND)>& body)
{
    scenario = body;
    scenarioRan = false;
    forcedClose = false;
    closeTimer = 0;
    SetTimer(nullptr, 0, 20, runScenario);
    showReportDialog(ownerWindow, &testOpener);
    if (closeTimer) {
        KillTimer(nullptr, closeTimer);
    }
    EXPECT_TRUE(scenarioRan);
    EXPECT_EQ(findDialog(), nullptr);
    return forcedClose;
}

std::wstring textOf(HWND dialog, int id)
{
    wchar_t buffer[512] = {};
    GetDlgItemTextW(dialog, id, buffer, 512);
    return buffer;
}

void click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void command(HWND dialog, int id)
{
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool putOnClipboard(const std::wstring& text)
{
    if (!OpenClipboard(ownerWindow)) {
        return false;
    }
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    const bool ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    return ok;
}

std::wstring clipboardText()
{
    std::wstring text;
    if (OpenClipboard(ownerWindow)) {
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            text = static_cast<const wchar_t*>(GlobalLock(data));
            GlobalUnlock(data);
        }
        CloseClipboard();
    }
    return text;
}

class ReportDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ownerWindow = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
    }
    static void TearDownTestSuite() { DestroyWindow(ownerWindow); }
    void SetUp() override
    {
        ASSERT_NE(ownerWindow, nullptr);
        openedLinks.clear();
        openerSucceeds = false;
    }
};

// --- the template as the resource compiler wrote it -------------------------------------------

struct Reader {
    const std::uint8_t* at;
    template <typename T>
    T read()
    {
        T value;
        std::memcpy(&value, at, sizeof(T));
        at += sizeof(T);
        return value;
    }
    // A string or an ordinal (0xFFFF then a 16-bit number, given back as "#number").
    std::wstring text()
    {
        const auto first = read<std::uint16_t>();
        if (first == 0xFFFF) {
            return L"#" + std::to_wstring(read<std::uint16_t>());
        }
        std::wstring s;
        for (auto c = first; c != 0; c = read<std::uint16_t>()) {
            s += static_cast<wchar_t>(c);
        }
        return s;
    }
    void alignTo4(const std::uint8_t* base)
    {
        while ((at - base) % 4 != 0) {
            ++at;
        }
    }
};

struct ExpectedControl {
    int id;
    const wchar_t* windowClass; // the system class by name, as this resource compiler writes it
    const wchar_t* text;
    short x, y, cx, cy;
    DWORD style; // beyond WS_CHILD | WS_VISIBLE
};

const ExpectedControl expectedControls[] = {
    {-1, L"STATIC", L"Private form: no login needed. Nothing is sent automatically.", 10, 9, 226, 16,
     SS_LEFT | WS_GROUP},
    {9201, L"BUTTON", L"Open private form", 10, 25, 147, 15, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {9202, L"BUTTON", L"Public on GitHub", 164, 25, 70, 15, BS_PUSHBUTTON | WS_TABSTOP},
    {9208, L"BUTTON", L"Open email", 10, 48, 83, 15, BS_PUSHBUTTON | WS_TABSTOP},
    {-1, L"STATIC", L"Local preview. Copy only if you want to share these details.", 10, 81, 224, 14,
     SS_LEFT | WS_GROUP},
    {9206, L"EDIT", L"", 10, 96, 224, 39, WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_READONLY},
    {9204, L"BUTTON", L"Allow copying these details", 10, 139, 110, 13, BS_AUTOCHECKBOX | WS_TABSTOP},
    {9205, L"BUTTON", L"Copy details", 126, 138, 57, 14, BS_PUSHBUTTON | WS_TABSTOP},
    {IDCANCEL, L"BUTTON", L"Close", 187, 138, 47, 14, BS_PUSHBUTTON | WS_TABSTOP},
    {9207, L"STATIC", L"", 10, 158, 224, 14, SS_LEFT | WS_GROUP},
};

TEST_F(ReportDialog, TemplateHoldsEveryControlInTabOrder)
{
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(VEXLO_IDD_REPORT), MAKEINTRESOURCEW(5)); // RT_DIALOG
    ASSERT_NE(found, nullptr);
    const auto* base = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
    Reader r{base};
    EXPECT_EQ(r.read<std::uint16_t>(), 1);      // dlgVer: an extended template
    EXPECT_EQ(r.read<std::uint16_t>(), 0xFFFF); // signature
    r.read<std::uint32_t>();                    // help id
    EXPECT_EQ(r.read<std::uint32_t>(), 0u) << "no extended style";
    EXPECT_EQ(r.read<std::uint32_t>(),
              static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
    const auto count = r.read<std::uint16_t>();
    ASSERT_EQ(count, std::size(expectedControls));
    r.read<std::int16_t>();
    r.read<std::int16_t>();
    EXPECT_EQ(r.read<std::int16_t>(), 244);
    EXPECT_EQ(r.read<std::int16_t>(), 180);
    EXPECT_EQ(r.text(), L""); // no menu
    EXPECT_EQ(r.text(), L""); // the standard dialog class
    EXPECT_EQ(r.text(), L"Report an issue");
    EXPECT_EQ(r.read<std::uint16_t>(), 9); // point size
    EXPECT_EQ(r.read<std::uint16_t>(), 0); // weight
    EXPECT_EQ(r.read<std::uint8_t>(), 0);  // not italic
    EXPECT_EQ(r.read<std::uint8_t>(), DEFAULT_CHARSET);
    EXPECT_EQ(r.text(), L"Segoe UI");
    for (const ExpectedControl& expected : expectedControls) {
        SCOPED_TRACE(expected.text);
        r.alignTo4(base);
        r.read<std::uint32_t>(); // help id
        EXPECT_EQ(r.read<std::uint32_t>(), 0u);
        EXPECT_EQ(r.read<std::uint32_t>(), expected.style | WS_CHILD | WS_VISIBLE);
        EXPECT_EQ(r.read<std::int16_t>(), expected.x);
        EXPECT_EQ(r.read<std::int16_t>(), expected.y);
        EXPECT_EQ(r.read<std::int16_t>(), expected.cx);
        EXPECT_EQ(r.read<std::int16_t>(), expected.cy);
        EXPECT_EQ(static_cast<std::int32_t>(r.read<std::uint32_t>()), expected.id);
        const std::wstring windowClass = r.text();
        const std::wstring ordinal = std::wstring(expected.windowClass) == L"BUTTON" ? L"#128"
                                     : std::wstring(expected.windowClass) == L"EDIT" ? L"#129"
                                                                                     : L"#130";
        EXPECT_TRUE(windowClass == expected.windowClass || windowClass == ordinal) << "class " << windowClass.size();
        EXPECT_EQ(r.text(), expected.text);
        r.at += r.read<std::uint16_t>(); // creation data
    }
}

// --- the live dialog --------------------------------------------------------------------------

TEST_F(ReportDialog, OpensWithTheTemplateLaidOutAndCopyDisabled)
{
    const bool open = withDialog([](HWND dialog) {
        wchar_t caption[64] = {};
        GetWindowTextW(dialog, caption, 64);
        EXPECT_STREQ(caption, L"Report an issue");
        EXPECT_EQ(GetWindow(dialog, GW_OWNER), ownerWindow);

        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof(font), &font);
        EXPECT_STREQ(font.lfFaceName, L"Segoe UI");

        // Children in tab order, each where its dialog units say.
        HWND child = GetWindow(dialog, GW_CHILD);
        for (const ExpectedControl& expected : expectedControls) {
            SCOPED_TRACE(expected.text);
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(static_cast<int>(static_cast<short>(GetDlgCtrlID(child))), expected.id);
            // The dialog manager converts position and size separately, each rounded on its own.
            RECT position{expected.x, expected.y, 0, 0};
            RECT size{0, 0, expected.cx, expected.cy};
            MapDialogRect(dialog, &position);
            MapDialogRect(dialog, &size);
            RECT actual{};
            GetWindowRect(child, &actual);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
            EXPECT_EQ(actual.left, position.left);
            EXPECT_EQ(actual.top, position.top);
            EXPECT_EQ(actual.right - actual.left, size.right);
            EXPECT_EQ(actual.bottom - actual.top, size.bottom);
            if (expected.id != 9206) {
                wchar_t text[128] = {};
                GetWindowTextW(child, text, 128);
                EXPECT_STREQ(text, expected.text);
            }
            child = GetWindow(child, GW_HWNDNEXT);
        }

        EXPECT_EQ(textOf(dialog, VEXLO_IDC_REPORT_PREVIEW), preview);
        EXPECT_EQ(textOf(dialog, VEXLO_IDC_REPORT_PREVIEW), L"Plugin: ZEL Vexlo\r\nVersion: 2.0.0\r\nFormat: VST3");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, VEXLO_IDC_REPORT_COPY)));
        EXPECT_EQ(IsDlgButtonChecked(dialog, VEXLO_IDC_REPORT_CONSENT), BST_UNCHECKED);
        EXPECT_EQ(textOf(dialog, VEXLO_IDC_REPORT_STATUS), L"");
        EXPECT_EQ(reportDialogProcedure(dialog, WM_COMMAND, MAKEWPARAM(4711, BN_CLICKED), 0), FALSE);
        EXPECT_EQ(reportDialogProcedure(dialog, WM_MOUSEMOVE, 0, 0), FALSE);
    });
    EXPECT_TRUE(open);
}

TEST_F(ReportDialog, CopyingNeedsConsentEveryTime)
{
    ASSERT_TRUE(putOnClipboard(L"sentinel"));
    withDialog([](HWND dialog) {
        const HWND copy = GetDlgItem(dialog, VEXLO_IDC_REPORT_COPY);
        command(dialog, VEXLO_IDC_REPORT_COPY); // not ticked: nothing happens
        EXPECT_EQ(textOf(dialog, VEXLO_IDC_REPORT_STATUS), L"");
        EXPECT_EQ(clipboardText(), L"sentinel");

        click(dialog, VEXLO_IDC_REPORT_CONSENT);
        EXPECT_TRUE(IsWindowEnabled(copy));
        click(dialog, VEXLO_IDC_REPORT_CONSENT);
        EXPECT_FALSE(IsWindowEnabled(copy));
        click(dialog, VEXLO_IDC_REPORT_CONSENT);
        EXPECT_TRUE(IsWindowEnabled(copy));

        click(dialog, VEXLO_IDC_REPORT_COPY);
        EXPECT_EQ(clipboardText(), preview) << "exactly the preview, as Unicode text";
        EXPECT_EQ(textOf(dialog, VEXLO_IDC_REPORT_STATUS), copiedText);
    });
    // The consent box starts clear again on the next opening.
    withDialog([](HWND dialog) {
        EXPECT_EQ(IsDlgButtonChecked(dialog, VEXLO_IDC_REPORT_CONSENT), BST_UNCHECKED);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, VEXLO_IDC_REPORT_COPY)));
    });
}

TEST_F(ReportDialog, ABusyClipboardIsReportedAndTheDialogStays)
{
    ASSERT_TRUE(putOnClipboard(L"sentinel"));
    const bool open = withDialog([](HWND dialog) {
        click(dialog, VEXLO_IDC_REPORT_CONSENT);
        ASSERT_TRUE(OpenClipboard(ownerWindow)); // another window holds the clipboard open
        click(dialog, VEXLO_IDC_REPORT_COPY);
        CloseClipboard();
        EXPECT_EQ(textOf(dialog, VEXLO_IDC_REPORT_STATUS), clipboardUnavailableText);
        EXPECT_EQ(clipboardText(), L"sentinel");
    });
    EXPECT_TRUE(open);
}

TEST_F(ReportDialog, LinksThatCannotBeOpenedLeaveTheDialogOpenWithAHint)
{
    const struct {
        int id;
        std::string link;
        const wchar_t* status;
    } cases[] = {
        {VEXLO_IDC_REPORT_PRIVATE_FORM, privateFormLink(0, "2.0.0", 0), noBrowserText},
        {IDOK, privateFormLink(0, "2.0.0", 0), noBrowserText},
        {VEXLO_IDC_REPORT_PUBLIC_ISSUE, publicIssueLink(0), noBrowserText},
        {VEXLO_IDC_REPORT_EMAIL, emailLink(), noEmailAppText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        openedLinks.clear();
        const bool open = withDialog([&](HWND dialog) {
            command(dialog, c.id);
            EXPECT_EQ(textOf(dialog, VEXLO_IDC_REPORT_STATUS), c.status);
        });
        EXPECT_TRUE(open);
        ASSERT_EQ(openedLinks.size(), 1u);
        EXPECT_EQ(openedLinks[0], widen(c.link));
    }
}

TEST_F(ReportDialog, AnOpenedLinkOrCloseEndsTheDialog)
{
    openerSucceeds = true;
    for (const int id : {VEXLO_IDC_REPORT_PRIVATE_FORM, VEXLO_IDC_REPORT_PUBLIC_ISSUE, VEXLO_IDC_REPORT_EMAIL}) {
        EXPECT_FALSE(withDialog([&](HWND dialog) { click(dialog, id); })) << id;
    }
    EXPECT_EQ(openedLinks.size(), 3u);
    EXPECT_FALSE(withDialog([](HWND dialog) { click(dialog, IDCANCEL); }));
    EXPECT_FALSE(withDialog([](HWND dialog) { SendMessageW(dialog, WM_CLOSE, 0, 0); }));
    EXPECT_EQ(openedLinks.size(), 3u);
}

} // namespace
} // namespace zel::report
