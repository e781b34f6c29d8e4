#include "editor_host_win32.h"

#include "pluginterfaces/base/funknown.h"

using namespace Steinberg;

namespace zel::conformance {
namespace {

BOOL CALLBACK countChild(HWND, LPARAM counter)
{
    ++*reinterpret_cast<long*>(counter);
    return TRUE;
}

BOOL CALLBACK countTopLevel(HWND window, LPARAM counter)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) {
        ++*reinterpret_cast<long*>(counter);
        EnumChildWindows(window, &countChild, counter);
    }
    return TRUE;
}

} // namespace

tresult PLUGIN_API PlugFrame::resizeView(IPlugView* view, ViewRect* newSize)
{
    ++resizeRequests;
    if (newSize != nullptr)
        lastRequest = *newSize;
    switch (mode) {
    case Mode::appliesSize:
        return view != nullptr && newSize != nullptr ? view->onSize(newSize) : kInvalidArgument;
    case Mode::okWithoutApplying:
        return kResultOk;
    case Mode::refuses:
        return kResultFalse;
    }
    return kResultFalse;
}

tresult PLUGIN_API PlugFrame::queryInterface(const TUID interfaceId, void** obj)
{
    if (FUnknownPrivate::iidEqual(interfaceId, IPlugFrame::iid) ||
        FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

bool EditorInstance::open(IPluginFactory* factory, std::string& error)
{
    if (!fx.createInitialized(factory, error))
        return false;
    view = fx.controller->createView("editor");
    if (view == nullptr) {
        error = "createView(\"editor\") gave no view";
        return false;
    }
    if (view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scale)) != kResultOk)
        scale = nullptr;
    return true;
}

void EditorInstance::close()
{
    if (scale != nullptr)
        scale->release();
    scale = nullptr;
    if (view != nullptr)
        view->release();
    view = nullptr;
    fx.terminateAndRelease();
}

long gdiObjectCount()
{
    SetLastError(0);
    const DWORD reported = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (reported != 0 || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED)
        return static_cast<long>(reported);
    // Wine: a handle whose upper word is 0 names the table entry of its index, whatever its
    // generation, so every live object of the process answers exactly once.
    long live = 0;
    for (ULONG_PTR index = 1; index < 0x10000; ++index) {
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(index)) != 0)
            ++live;
    }
    return live;
}

long userObjectCount()
{
    long windows = 0;
    EnumWindows(&countTopLevel, reinterpret_cast<LPARAM>(&windows));
    SetLastError(0);
    const DWORD reported = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    if (reported != 0 || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED)
        return static_cast<long>(reported);
    return windows;
}

bool editorClassRegistered(HINSTANCE module)
{
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    return GetClassInfoExW(module, editorWindowClass, &info) != 0;
}

} // namespace zel::conformance
