#pragma once
// Windows only: the HTTPS fetch of the update feed (WinHTTP) and the thread-pool platform that
// runs it. Built in the win64 preset.
#include <windows.h>

#include <cstdint>
#include <string>

#include "updates/session.h"

namespace zel::updates {

// Where the feed lives. The product uses the build's update server; tests point it elsewhere.
struct ServerEndpoint {
    std::wstring host;
    std::uint16_t port = 443;
};

ServerEndpoint buildUpdateServer();

inline constexpr wchar_t userAgent[] = L"ZEL-UpdateCheck/1";

// One GET of "/updates/v1/<slug>.json" with every response rule, then evaluateFeed. Runs on the
// worker thread; every WinHTTP time-out is the job's remaining time, so it ends at the deadline.
class WinHttpFetch final : public Fetch {
public:
    // instance: the thread-pool callback it runs in (for CallbackMayRunLong), or null.
    WinHttpFetch(ServerEndpoint server, PTP_CALLBACK_INSTANCE instance) noexcept
        : server_(std::move(server)), instance_(instance)
    {}
    CheckStatus run(const Session::Job& job, const Clock& clock) override;

private:
    ServerEndpoint server_;
    PTP_CALLBACK_INSTANCE instance_;
};

// Session platform on the Windows thread pool: pins the module that holds this code for as long
// as the work runs, and releases the pin only after the callback has returned.
class ThreadPoolPlatform final : public Session::Platform {
public:
    explicit ThreadPoolPlatform(ServerEndpoint server) : server_(std::move(server)) {}
    const Clock& clock() const noexcept override { return clock_; }
    bool pinModule(void*& pin) noexcept override;
    void unpinModule(void* pin) noexcept override;
    bool submit(std::shared_ptr<Session::Job>& work) noexcept override;

    // The platform of the product: the build's update server.
    static ThreadPoolPlatform& product();

private:
    SystemClock clock_;
    ServerEndpoint server_;
};

} // namespace zel::updates
