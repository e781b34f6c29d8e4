#include "vst3/module_state.h"

#include <atomic>
#include <cstring>

namespace zel::vst3 {
namespace {

std::atomic<std::int32_t> referenceCount{0};
std::atomic<std::int32_t> initHookRuns{0};
std::atomic<std::int32_t> exitHookRuns{0};
std::atomic<void*> libraryHandle{nullptr};
char libraryFolder[1024] = {};

bool initHook() noexcept
{
    initHookRuns.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool exitHook() noexcept
{
    exitHookRuns.fetch_add(1, std::memory_order_relaxed);
    return true;
}

} // namespace

bool moduleEnter() noexcept
{
    if (referenceCount.fetch_add(1, std::memory_order_acq_rel) == 0)
        return initHook();
    return true;
}

bool moduleExit() noexcept
{
    const std::int32_t before = referenceCount.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1)
        return exitHook();
    return before > 0;
}

std::int32_t moduleReferenceCount() noexcept { return referenceCount.load(std::memory_order_relaxed); }
std::int32_t moduleInitHookRuns() noexcept { return initHookRuns.load(std::memory_order_relaxed); }
std::int32_t moduleExitHookRuns() noexcept { return exitHookRuns.load(std::memory_order_relaxed); }

void setModuleLocation(void* handle, const char* folderUtf8) noexcept
{
    libraryHandle.store(handle, std::memory_order_relaxed);
    if (folderUtf8 != nullptr) {
        std::strncpy(libraryFolder, folderUtf8, sizeof libraryFolder - 1);
        libraryFolder[sizeof libraryFolder - 1] = '\0';
    }
}

void* moduleHandle() noexcept { return libraryHandle.load(std::memory_order_relaxed); }

} // namespace zel::vst3
