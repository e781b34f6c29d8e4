#include "updates/winhttp_fetch.h"

namespace zel::updates {
namespace {

// Any address inside this module serves to find it; whichever module links this code (the
// plug-in DLL, or a test program) is the one that is pinned.
const char moduleAnchor = 0;

struct WorkContext {
    std::shared_ptr<Session::Job> job;
    ServerEndpoint server; // a copy: the work must not depend on the platform object's life
};

void CALLBACK checkWork(PTP_CALLBACK_INSTANCE instance, void* context) noexcept
{
    WorkContext* work = static_cast<WorkContext*>(context);
    // The module's code stays loaded until this callback has returned, even if the host unloads
    // the plug-in meanwhile.
    FreeLibraryWhenCallbackReturns(instance, static_cast<HMODULE>(work->job->modulePin));
    const SystemClock clock;
    WinHttpFetch fetch(std::move(work->server), instance);
    runCheckWork(std::move(work->job), clock, fetch); // ends by clearing the one-check flag
    delete work;
}

} // namespace

bool ThreadPoolPlatform::pinModule(void*& pin) noexcept
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&moduleAnchor),
                            &module)) {
        return false;
    }
    pin = module;
    return true;
}

void ThreadPoolPlatform::unpinModule(void* pin) noexcept
{
    if (pin) {
        FreeLibrary(static_cast<HMODULE>(pin));
    }
}

bool ThreadPoolPlatform::submit(std::shared_ptr<Session::Job>& work) noexcept
{
    WorkContext* context = nullptr;
    try {
        context = new WorkContext{work, server_};
    } catch (...) {
        return false;
    }
    if (!TrySubmitThreadpoolCallback(checkWork, context, nullptr)) {
        delete context;
        return false;
    }
    return true;
}

ThreadPoolPlatform& ThreadPoolPlatform::product()
{
    static ThreadPoolPlatform platform(buildUpdateServer());
    return platform;
}

} // namespace zel::updates
