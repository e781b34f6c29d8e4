// The help menu against something real: the view's own update check (UpdateCheckState, the
// Windows thread pool and WinHTTP) talking HTTPS to the scripted server that
// tests/updates/wine/run_https_test.sh starts on 127.0.0.1, the view driven with real input
// (SendInput) and read by an accessibility client, each result compared with the menu's
// reference screenshots. The product page and the report dialog's links are recorded, never
// opened.
#include "view_fixture_win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "report/report_text.h"
#include "tools/conformance/editor_user_win32.h"
#include "updates/winhttp_fetch.h"

using namespace Steinberg;
using zel::conformance::accessibleChildCount;
using zel::conformance::accessibleFocus;
using zel::conformance::accessibleHitTest;
using zel::conformance::accessibleName;
using zel::conformance::accessibleState;
using zel::conformance::childVariant;
using zel::conformance::ComApartment;
using zel::conformance::DialogCloser;
using zel::conformance::EditorUser;
using zel::oneknob::testing::AttachedView;
using zel::oneknob::testing::checkPicture;
using zel::oneknob::testing::openedPages;
using zel::oneknob::testing::openedReportLinks;
using zel::oneknob::testing::pumpMessages;
namespace updates = zel::updates;

namespace {

// Before any window: the input this program sends reaches only its own windows
// (editor_user_win32.h), whatever else runs in the Wine prefix meanwhile.
const bool onOwnDesktop = zel::conformance::enterPrivateDesktop();

std::wstring environment(const wchar_t* name)
{
    wchar_t buffer[1024];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
    return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

updates::ServerEndpoint testServer()
{
    const std::wstring port = environment(L"VEXLO_TEST_HTTPS_PORT");
    return updates::ServerEndpoint{L"localhost", static_cast<std::uint16_t>(port.empty() ? 0 : std::stoi(port))};
}

/// What the server answers the product's request with from now on.
void chooseScenario(const std::string& name)
{
    std::ofstream(std::filesystem::path(environment(L"VEXLO_TEST_HTTPS_SCENARIO"))) << name;
}

/// The requests for the product's feed in the server's log, with the user agent they carried.
int productRequests()
{
    std::ifstream log(std::filesystem::path(environment(L"VEXLO_TEST_HTTPS_LOG")));
    int count = 0;
    for (std::string line; std::getline(log, line);)
        count += line.find("\"/updates/v1/vexlo.json\"") != std::string::npos &&
                         line.find("\"ZEL-UpdateCheck/1\"") != std::string::npos
                     ? 1
                     : 0;
    return count;
}

template <typename Done>
bool pumpUntil(Done done, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        pumpMessages(10);
    }
    return true;
}

std::wstring widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Places in bar px (the menu hangs below the bar in the same space) and scene units.
constexpr double helpX = 292.0, buttonY = 17.0, rowX = 150.0;
constexpr double userGuideY = 115.0, reportY = 150.0, checkY = 183.0, downloadY = 244.0;

class MenuOverHttps : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(testServer().port, 0) << "run through run_https_test.sh";
        ASSERT_TRUE(onOwnDesktop) << "a desktop of our own for the input";
        ASSERT_TRUE(editor.attached());
        ASSERT_NE(accessible, nullptr);
        openedPages().clear();
        openedReportLinks().clear();
    }
    void TearDown() override
    {
        if (accessible != nullptr)
            accessible->Release();
        waitForTheWorkToEnd();
    }
    static void waitForTheWorkToEnd()
    {
        EXPECT_TRUE(pumpUntil([] { return !updates::Session::anyCheckRunning(); }, std::chrono::seconds(8)));
    }
    /// A click on the knob (the keyboard focus, without the focus ring a key leaves), then Help.
    void openMenu()
    {
        user.click(user.sceneToScreen(133.0, 129.0));
        user.click(user.barToScreen(helpX, buttonY));
        ASSERT_EQ(accessibleChildCount(accessible), 8) << "the menu opens with the update check idle";
    }
    /// Starts the check from the menu (a click, or the screen reader's default action) and waits
    /// for its result; returns the children the menu then has.
    long checkFromTheMenu(bool byAccessibility, bool reachesTheServer = true, bool clickTwice = false)
    {
        const int requestsBefore = productRequests();
        if (byAccessibility) {
            EXPECT_EQ(accessible->accDoDefaultAction(childVariant(8)), S_OK);
        } else {
            user.click(user.barToScreen(rowX, checkY));
        }
        EXPECT_EQ(accessibleName(accessible, 8), L"Checking...");
        EXPECT_TRUE(accessibleState(accessible, 8).value_or(0) & STATE_SYSTEM_UNAVAILABLE);
        EXPECT_EQ(accessibleHitTest(accessible, user.barToScreen(rowX, checkY)), 8L) << "the inert check row";
        if (clickTwice) {
            // A second click while the (slow) answer is awaited does nothing; posted, so that it
            // is not taken for a double click.
            user.post(WM_LBUTTONDOWN, user.barToScreen(rowX, checkY), MK_LBUTTON);
            user.post(WM_LBUTTONUP, user.barToScreen(rowX, checkY), 0);
            EXPECT_EQ(accessibleName(accessible, 8), L"Checking...");
        }
        EXPECT_TRUE(pumpUntil([&] { return accessibleChildCount(accessible) != 8; }, std::chrono::seconds(6)));
        waitForTheWorkToEnd();
        if (reachesTheServer) {
            EXPECT_EQ(productRequests(), requestsBefore + 1) << "one GET of /updates/v1/vexlo.json";
        }
        EXPECT_EQ(accessibleName(accessible, 8), L"Check for updates");
        return accessibleChildCount(accessible);
    }

    ComApartment com;
    updates::ThreadPoolPlatform platform{testServer()};
    AttachedView editor{&platform};
    EditorUser user{editor.window(), 314, 299};
    IAccessible* accessible = zel::conformance::accessibleOf(editor.window());
};

TEST_F(MenuOverHttps, EachResultShowsInTheMenu)
{
    const std::wstring productPage = widened(zel::report::productPageLink());

    // A newer release: the result line and Download; the keys walk past the result line.
    chooseScenario("update-available");
    openMenu();
    EXPECT_EQ(checkFromTheMenu(false), 10);
    EXPECT_EQ(accessibleName(accessible, 9), L"A new version is available.");
    EXPECT_EQ(accessibleName(accessible, 10), L"Download");
    EXPECT_EQ(accessibleHitTest(accessible, user.barToScreen(rowX, downloadY)), 10L);
    user.moveTo(user.barToScreen(rowX, downloadY)); // the reference shows Download hovered
    checkPicture(editor, "menu_update_available_scale1");
    EXPECT_EQ(accessible->accSelect(SELFLAG_TAKEFOCUS, childVariant(8)), S_OK);
    for (long expected : {10L, 6L}) {
        user.tap(VK_DOWN);
        EXPECT_EQ(accessibleFocus(accessible), expected) << "Down to " << expected;
    }
    user.tap(VK_UP);
    EXPECT_EQ(accessibleFocus(accessible), 10L) << "Up from User guide goes to Download";
    user.tap(VK_RETURN);
    ASSERT_EQ(openedPages().size(), 1u) << "Download opens the product page";
    EXPECT_EQ(openedPages()[0], productPage);
    EXPECT_EQ(accessibleChildCount(accessible), 5) << "and closes the menu";

    // Up to date (after 0.3 s), started by a screen reader and clicked once more meanwhile; the
    // result line is skipped by the keys.
    chooseScenario("clicked-twice");
    openMenu();
    EXPECT_EQ(checkFromTheMenu(true, true, true), 9);
    EXPECT_EQ(accessibleName(accessible, 9), L"You're up to date.");
    EXPECT_EQ(accessibleState(accessible, 9), 0L) << "the result line is inert";
    HRESULT result = S_OK;
    EXPECT_TRUE(zel::conformance::accessibleName(accessible, 10, &result).empty() && result == E_INVALIDARG);
    user.moveTo(user.barToScreen(rowX, checkY)); // the reference shows the check row hovered
    checkPicture(editor, "menu_up_to_date_scale1");
    EXPECT_EQ(accessible->accSelect(SELFLAG_TAKEFOCUS, childVariant(8)), S_OK);
    user.tap(VK_DOWN);
    EXPECT_EQ(accessibleFocus(accessible), 6L) << "Down from the check entry wraps to User guide";
    user.tap(VK_ESCAPE);
    EXPECT_EQ(accessibleChildCount(accessible), 5);
    openMenu(); // closing forgot the result: the idle entry again
    EXPECT_EQ(accessibleName(accessible, 8), L"Check for updates");

    // A feed that does not list this release: the failure line, and Download does nothing.
    chooseScenario("not-listed");
    EXPECT_EQ(checkFromTheMenu(false), 9);
    EXPECT_EQ(accessibleName(accessible, 9), L"Could not check for updates.");
    user.moveTo(user.barToScreen(rowX, reportY)); // the reference shows Report hovered
    checkPicture(editor, "menu_failed_scale1");
    EXPECT_EQ(accessible->accDoDefaultAction(childVariant(10)), S_FALSE) << "no Download without a newer release";
    EXPECT_EQ(openedPages().size(), 1u);
    user.click(user.barToScreen(helpX, buttonY));
    EXPECT_EQ(accessibleChildCount(accessible), 5);
}

TEST_F(MenuOverHttps, UserGuideAndReportFromTheMenu)
{
    openMenu();
    user.tap(VK_RETURN); // the menu opens on User guide
    ASSERT_EQ(openedPages().size(), 1u);
    EXPECT_EQ(openedPages()[0], widened(zel::report::productPageLink()));
    EXPECT_EQ(accessibleChildCount(accessible), 5) << "User guide closes the menu";
    openMenu();
    EXPECT_EQ(accessible->accDoDefaultAction(childVariant(6)), S_OK);
    EXPECT_EQ(openedPages().size(), 2u) << "the screen reader's User guide";

    // "Open private form" in the report dialog opened from the menu.
    openMenu();
    {
        DialogCloser closer(L"Report an issue", 9201);
        user.click(user.barToScreen(rowX, reportY));
        EXPECT_TRUE(closer.seen());
    }
    ASSERT_EQ(openedReportLinks().size(), 1u);
    EXPECT_EQ(openedReportLinks()[0], widened(zel::report::privateFormLink(0, "2.0.0", 0)));
    EXPECT_EQ(accessibleChildCount(accessible), 5);
    EXPECT_EQ(GetFocus(), editor.window()) << "the keyboard focus is back in the editor";
}

// Run by the script after it has taken the test authority out of the root store again.
TEST_F(MenuOverHttps, AServerWithoutATrustedCertificateFails)
{
    if (environment(L"VEXLO_TEST_HTTPS_UNTRUSTED") != L"1")
        GTEST_SKIP() << "needs the root store without the test authority";
    chooseScenario("up-to-date");
    openMenu();
    EXPECT_EQ(checkFromTheMenu(false, false), 9); // the TLS handshake fails before any request
    EXPECT_EQ(accessibleName(accessible, 9), L"Could not check for updates.");
    user.moveTo(user.barToScreen(rowX, reportY));
    checkPicture(editor, "menu_failed_scale1");
}

} // namespace
