#pragma once
// Process-wide bookkeeping of the module entry functions (InitDll/ExitDll on Windows,
// ModuleEntry/ModuleExit on Linux). Both platforms share one counting rule:
//   entry raises the count and runs the initialisation hook when the count was 0 before;
//   exit lowers the count and runs the exit hook when it reaches 0; otherwise exit reports
//   true while the count before the call was positive, false when exit was called more often
//   than entry (the count still drops, so a later entry only brings it back).
// Called by the host's loading thread; the count is atomic so that two hosts' threads in one
// process cannot corrupt it.

#include <cstdint>

namespace Steinberg {
class IPluginFactory;
}

namespace zel::vst3 {

/// Defined by the plug-in: what the exported GetPluginFactory returns (a new reference, or null).
Steinberg::IPluginFactory* moduleFactory() noexcept;

/// Module entry: always true (the initialisation hook has nothing to do and succeeds).
bool moduleEnter() noexcept;
/// Module exit, with the counting rule above.
bool moduleExit() noexcept;

/// Current count and how often each hook ran, for tests.
std::int32_t moduleReferenceCount() noexcept;
std::int32_t moduleInitHookRuns() noexcept;
std::int32_t moduleExitHookRuns() noexcept;

/// Handle and folder of the loaded library file, recorded by the platform entry
/// (DllMain on Windows, ModuleEntry on Linux). Nothing in the program depends on them.
void setModuleLocation(void* handle, const char* folderUtf8) noexcept;
void* moduleHandle() noexcept;

} // namespace zel::vst3
