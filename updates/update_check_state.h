#pragma once
// Windows only: the editor-side holder of the update check. One per editor view, used on the
// view's window thread only. The view forwards its "Check for updates" and "Download" actions to
// command and its WM_TIMER messages to onTimer, and repaints when onTimer returns true.
#include <windows.h>

#include <cstdint>
#include <string_view>

#include "updates/session.h"

namespace zel::updates {

class UpdateCheckState {
public:
    enum Action : int {
        check = 1,
        download = 2
    };
    static constexpr UINT_PTR timerId = 0x5643; // distinct from the editor's own timers
    static constexpr UINT pollIntervalMs = 75;

    // Opens a web page: ShellExecuteW "open" by default; true when the shell took it.
    using OpenPage = bool (*)(HWND window, const wchar_t* address);
    static bool shellOpen(HWND window, const wchar_t* address) noexcept;

    UpdateCheckState() noexcept; // the product's thread-pool platform and the shell
    UpdateCheckState(Session::Platform& platform, OpenPage openPage) noexcept;
    ~UpdateCheckState() { cancel(); }
    UpdateCheckState(const UpdateCheckState&) = delete;
    UpdateCheckState& operator=(const UpdateCheckState&) = delete;

    // Action 1 starts a check (ignored while one is shown as running); action 2 opens the page
    // address when a newer release was found and the address is a valid product page.
    void command(HWND window, int action, const CheckRequest& request, std::string_view pageAddress) noexcept;
    // True when the id is the update timer's (then the view repaints).
    bool onTimer(HWND window, UINT_PTR id) noexcept;
    void cancel() noexcept { session_.cancel(); }
    // Back to idle: the timer is killed, the check cancelled.
    void reset(HWND window) noexcept;

    CheckStatus status() const noexcept { return static_cast<CheckStatus>(status_); }

private:
    void changed(HWND window) noexcept;

    Session session_;
    OpenPage openPage_;
    std::int32_t status_ = static_cast<std::int32_t>(CheckStatus::idle);
};

} // namespace zel::updates
