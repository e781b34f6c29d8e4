// Exported entry points of the Windows module: GetPluginFactory, InitDll and ExitDll (exactly
// these three; see plugin/exports_win32.def), and the DLL entry point.
// Hosts call InitDll right after LoadLibrary and before GetPluginFactory, ExitDll after the factory
// is released and before FreeLibrary; both are counted (module_state.h).

#include "vst3/module_state.h"

#include "pluginterfaces/base/ipluginbase.h"

#include <windows.h>

extern "C" {

Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() { return zel::vst3::moduleFactory(); }

bool InitDll() { return zel::vst3::moduleEnter(); }

bool ExitDll() { return zel::vst3::moduleExit(); }

/// Records the module handle and the folder of the library file; nothing else depends on them.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH] = {};
        char folder[MAX_PATH * 3] = {};
        const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            for (DWORD i = length; i > 0; --i) {
                if (path[i - 1] == L'\\' || path[i - 1] == L'/') {
                    path[i - 1] = L'\0';
                    break;
                }
            }
            WideCharToMultiByte(CP_UTF8, 0, path, -1, folder, static_cast<int>(sizeof folder), nullptr, nullptr);
        }
        zel::vst3::setModuleLocation(instance, folder);
    }
    return TRUE;
}

} // extern "C"
