// Exported entry points of the Linux module: GetPluginFactory, ModuleEntry and ModuleExit.
// Hosts dlopen the library, call ModuleEntry with the library handle, then GetPluginFactory;
// ModuleExit after the factory is released, before dlclose. The SDK's hosting code refuses a
// module without ModuleEntry and ModuleExit. Compiled into the module only (not a library), so
// that the linker keeps the exports.

#include "vst3/module_state.h"

#include "pluginterfaces/base/ipluginbase.h"

#include <dlfcn.h>
#include <string>

extern "C" {

__attribute__((visibility("default"))) Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return zel::vst3::moduleFactory();
}

__attribute__((visibility("default"))) bool ModuleEntry(void* sharedLibraryHandle)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetPluginFactory), &info) != 0 && info.dli_fname != nullptr) {
        std::string folder(info.dli_fname);
        const std::size_t slash = folder.find_last_of('/');
        folder.erase(slash == std::string::npos ? 0 : slash);
        zel::vst3::setModuleLocation(sharedLibraryHandle, folder.c_str());
    }
    return zel::vst3::moduleEnter();
}

__attribute__((visibility("default"))) bool ModuleExit() { return zel::vst3::moduleExit(); }

} // extern "C"
