// The update check against something real: UpdateCheckState with a real window and its 75 ms
// timer, the Windows thread pool and WinHTTP, talking HTTPS to the scripted server that
// run_https_test.sh starts on 127.0.0.1 (it passes the port and the server's request log).
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updates/page_address.h"
#include "updates/update_check_state.h"
#include "updates/winhttp_fetch.h"

namespace zel::updates {
namespace {

using Clock = std::chrono::steady_clock;

std::wstring environment(const wchar_t* name)
{
    wchar_t buffer[1024];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
    return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

ServerEndpoint testServer()
{
    const std::wstring port = environment(L"VEXLO_TEST_HTTPS_PORT");
    return ServerEndpoint{L"localhost", static_cast<std::uint16_t>(port.empty() ? 0 : std::stoi(port))};
}

// The server's log: one JSON object per request.
std::vector<nlohmann::json> requestsFor(const std::string& slug)
{
    std::ifstream log(std::filesystem::path(environment(L"VEXLO_TEST_HTTPS_LOG")));
    std::vector<nlohmann::json> found;
    std::string line;
    while (std::getline(log, line)) {
        auto entry = nlohmann::json::parse(line);
        if (entry["path"] == "/updates/v1/" + slug + ".json") {
            found.push_back(std::move(entry));
        }
    }
    return found;
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER) {
        auto* state = reinterpret_cast<UpdateCheckState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (state && state->onTimer(window, wParam)) {
            return 0;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class TestWindow {
public:
    TestWindow()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VexloUpdateCheckTest";
        RegisterClassW(&windowClass);
        handle = CreateWindowExW(0, L"VexloUpdateCheckTest", L"update check", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~TestWindow() { DestroyWindow(handle); }
    void attach(UpdateCheckState* state)
    {
        SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    }
    HWND handle = nullptr;
};

// Runs the window's messages (timers included) until done() holds or the time is up.
template <typename Done>
bool pumpUntil(Done done, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

void waitForTheWorkToEnd()
{
    ASSERT_TRUE(pumpUntil([] { return !Session::anyCheckRunning(); }, std::chrono::seconds(8)));
}

CheckRequest requestFor(const std::string& slug) { return CheckRequest{slug, {2, 0, 0}, 2, false}; }

// Reorder events raised for a window's client object, as an accessibility client would see them.
HWND watchedWindow = nullptr;
int reorderEvents = 0;
void CALLBACK onWinEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD)
{
    if (event == EVENT_OBJECT_REORDER && window == watchedWindow && object == OBJID_CLIENT && child == CHILDID_SELF) {
        ++reorderEvents;
    }
}

std::vector<std::wstring> openedPages;
bool recordOpen(HWND, const wchar_t* address)
{
    openedPages.emplace_back(address);
    return true;
}

class UpdateCheckOverHttps : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(testServer().port, 0) << "run through run_https_test.sh";
        ASSERT_NE(window.handle, nullptr);
        openedPages.clear();
        waitForTheWorkToEnd();
    }

    // One check from the menu's point of view: command, then timer ticks until a result.
    CheckStatus check(UpdateCheckState& state, const std::string& slug, double* seconds = nullptr)
    {
        window.attach(&state);
        watchedWindow = window.handle;
        reorderEvents = 0;
        const HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_REORDER, EVENT_OBJECT_REORDER, nullptr, onWinEvent,
                                                   GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
        const auto started = Clock::now();
        state.command(window.handle, UpdateCheckState::check, requestFor(slug), page);
        EXPECT_EQ(state.status(), CheckStatus::checking);
        pumpUntil([&] { return state.status() != CheckStatus::checking; }, std::chrono::seconds(10));
        if (seconds) {
            *seconds = std::chrono::duration<double>(Clock::now() - started).count();
        }
        pumpUntil([] { return reorderEvents >= 2; }, std::chrono::milliseconds(500));
        UnhookWinEvent(hook);
        EXPECT_EQ(reorderEvents, 2) << "one announcement at the start, one with the result";
        return state.status();
    }

    ThreadPoolPlatform platform{testServer()};
    TestWindow window;
    const std::string page = productPagePrefix() + "vexlo";
};

// Run by the script after it has taken the test authority out of the root store again: the same
// server must now fail the certificate check.
TEST_F(UpdateCheckOverHttps, AServerWithoutATrustedCertificateFails)
{
    if (environment(L"VEXLO_TEST_HTTPS_UNTRUSTED") != L"1") {
        GTEST_SKIP() << "needs the root store without the test authority";
    }
    UpdateCheckState state(platform, &recordOpen);
    EXPECT_EQ(check(state, "up-to-date"), CheckStatus::failed);
    waitForTheWorkToEnd();
}

TEST_F(UpdateCheckOverHttps, EachResponseGivesItsOutcome)
{
    const struct {
        const char* slug;
        CheckStatus expected;
    } cases[] = {
        {"up-to-date", CheckStatus::upToDate},    {"update-available", CheckStatus::updateAvailable},
        {"not-listed", CheckStatus::failed},      {"quoted-charset", CheckStatus::upToDate},
        {"moved", CheckStatus::failed},           {"gzip", CheckStatus::failed},
        {"identity-caps", CheckStatus::upToDate}, {"length-16384", CheckStatus::upToDate},
        {"length-16385", CheckStatus::failed},    {"open-16384", CheckStatus::upToDate},
        {"open-growing", CheckStatus::failed},    {"short", CheckStatus::failed},
        {"text-json", CheckStatus::failed},       {"latin1", CheckStatus::failed},
        {"no-such-feed", CheckStatus::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slug);
        UpdateCheckState state(platform, &recordOpen);
        double seconds = 0;
        EXPECT_EQ(check(state, c.slug, &seconds), c.expected);
        EXPECT_LT(seconds, 4.0) << "a prompt answer must not wait for the deadline";
        waitForTheWorkToEnd();

        const auto requests = requestsFor(c.slug);
        ASSERT_EQ(requests.size(), 1u) << "exactly one GET, and no redirect followed";
        EXPECT_EQ(requests[0]["user_agent"], "ZEL-UpdateCheck/1");
        EXPECT_EQ(requests[0]["accept"], "application/json");
        EXPECT_EQ(requests[0]["accept_encoding"], "identity");
        EXPECT_EQ(requests[0]["cache_control"], "no-cache");
        EXPECT_EQ(requests[0]["cookie"], "");
    }
    EXPECT_TRUE(requestsFor("up-to-date").size() == 1) << "the 301 to up-to-date was not followed";
}

TEST_F(UpdateCheckOverHttps, ALateServerFailsAtTheDeadlineAndStaysFailed)
{
    UpdateCheckState state(platform, &recordOpen);
    double seconds = 0;
    EXPECT_EQ(check(state, "slow", &seconds), CheckStatus::failed);
    EXPECT_GE(seconds, 4.9);
    EXPECT_LT(seconds, 6.5) << "the first tick after the deadline shows the failure";
    // The server answers at 6 s; nothing may change the result afterwards.
    pumpUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(state.status(), CheckStatus::failed);
    waitForTheWorkToEnd();
}

TEST_F(UpdateCheckOverHttps, ASecondClickWhileCheckingDoesNothing)
{
    UpdateCheckState state(platform, &recordOpen);
    window.attach(&state);
    state.command(window.handle, UpdateCheckState::check, requestFor("clicked-twice"), page);
    state.command(window.handle, UpdateCheckState::check, requestFor("clicked-twice"), page);
    EXPECT_EQ(state.status(), CheckStatus::checking);
    pumpUntil([&] { return state.status() != CheckStatus::checking; }, std::chrono::seconds(10));
    EXPECT_EQ(state.status(), CheckStatus::upToDate);
    waitForTheWorkToEnd();
    EXPECT_EQ(requestsFor("clicked-twice").size(), 1u);
}

TEST_F(UpdateCheckOverHttps, ASecondEditorIsRefusedWhileACheckRuns)
{
    UpdateCheckState first(platform, &recordOpen);
    UpdateCheckState second(platform, &recordOpen);
    TestWindow otherWindow;
    window.attach(&first);
    otherWindow.attach(&second);
    first.command(window.handle, UpdateCheckState::check, requestFor("first-of-two"), page);
    second.command(otherWindow.handle, UpdateCheckState::check, requestFor("up-to-date"), page);
    EXPECT_EQ(second.status(), CheckStatus::failed) << "refused at once";
    pumpUntil([&] { return first.status() != CheckStatus::checking; }, std::chrono::seconds(10));
    EXPECT_EQ(first.status(), CheckStatus::upToDate);
    waitForTheWorkToEnd();
}

TEST_F(UpdateCheckOverHttps, DownloadOpensOnlyAValidPageAfterANewerReleaseWasFound)
{
    UpdateCheckState state(platform, &recordOpen);
    ASSERT_EQ(check(state, "up-to-date"), CheckStatus::upToDate);
    waitForTheWorkToEnd();
    state.command(window.handle, UpdateCheckState::download, requestFor("up-to-date"), page);
    EXPECT_TRUE(openedPages.empty()) << "no download without a newer release";

    ASSERT_EQ(check(state, "update-available"), CheckStatus::updateAvailable);
    waitForTheWorkToEnd();
    const std::string prefix = productPagePrefix();
    for (const std::string& bad : {prefix + "Vexlo", prefix + std::string(101 - prefix.size(), 'a'),
                                   std::string("https://www.example.net/#/plugins/vexlo"), prefix}) {
        state.command(window.handle, UpdateCheckState::download, requestFor("x"), bad);
    }
    state.command(nullptr, UpdateCheckState::download, requestFor("x"), page);
    EXPECT_TRUE(openedPages.empty());
    state.command(window.handle, UpdateCheckState::download, requestFor("x"), page);
    ASSERT_EQ(openedPages.size(), 1u);
    EXPECT_EQ(openedPages[0], std::wstring(page.begin(), page.end()));
    EXPECT_EQ(state.status(), CheckStatus::updateAvailable);

    EXPECT_FALSE(state.onTimer(window.handle, UpdateCheckState::timerId + 1));
    state.reset(window.handle);
    EXPECT_EQ(state.status(), CheckStatus::idle);
}

} // namespace
} // namespace zel::updates
