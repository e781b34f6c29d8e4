#include "updates/update_check_state.h"

#include <shellapi.h>

#include <string>

#include "updates/page_address.h"
#include "updates/winhttp_fetch.h"

namespace zel::updates {

bool UpdateCheckState::shellOpen(HWND window, const wchar_t* address) noexcept
{
    const auto result = ShellExecuteW(window, L"open", address, nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

UpdateCheckState::UpdateCheckState() noexcept
    : UpdateCheckState(ThreadPoolPlatform::product(), &UpdateCheckState::shellOpen)
{}

UpdateCheckState::UpdateCheckState(Session::Platform& platform, OpenPage openPage) noexcept
    : session_(platform), openPage_(openPage)
{}

void UpdateCheckState::changed(HWND window) noexcept
{
    InvalidateRect(window, nullptr, FALSE);
    // The menu's set of accessible children follows the status.
    NotifyWinEvent(EVENT_OBJECT_REORDER, window, OBJID_CLIENT, CHILDID_SELF);
}

void UpdateCheckState::command(HWND window, int action, const CheckRequest& request,
                               std::string_view pageAddress) noexcept
{
    if (!window) {
        return;
    }
    if (action == check) {
        if (status() == CheckStatus::checking) {
            return;
        }
        if (session_.start(request)) {
            status_ = static_cast<std::int32_t>(CheckStatus::checking);
            if (!SetTimer(window, timerId, pollIntervalMs, nullptr)) {
                session_.cancel();
                status_ = static_cast<std::int32_t>(CheckStatus::failed);
            }
        } else {
            status_ = static_cast<std::int32_t>(CheckStatus::failed);
        }
        changed(window);
    } else if (action == download) {
        if (status() != CheckStatus::updateAvailable || !isValidProductPageAddress(pageAddress) || !openPage_) {
            return;
        }
        try {
            const std::wstring wide(pageAddress.begin(), pageAddress.end()); // validated ASCII
            openPage_(window, wide.c_str());
        } catch (...) {
            // Out of memory for the address: nothing is opened, as with a failed shell call.
        }
    }
}

bool UpdateCheckState::onTimer(HWND window, UINT_PTR id) noexcept
{
    if (id != timerId) {
        return false;
    }
    if (status() == CheckStatus::checking) {
        const CheckStatus polled = session_.poll();
        if (polled != CheckStatus::checking) {
            KillTimer(window, timerId);
            status_ = static_cast<std::int32_t>(polled == CheckStatus::idle ? CheckStatus::failed : polled);
            changed(window);
        }
    } else {
        KillTimer(window, timerId);
    }
    return true;
}

void UpdateCheckState::reset(HWND window) noexcept
{
    if (window) {
        KillTimer(window, timerId);
    }
    session_.cancel();
    status_ = static_cast<std::int32_t>(CheckStatus::idle);
}

} // namespace zel::updates
