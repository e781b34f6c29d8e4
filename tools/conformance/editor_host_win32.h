#pragma once
// What a Windows host gives a plug-in editor, for the editor checks (besides the desktop of
// desktop_win32.h): a plug frame that does or does not apply resize requests, an effect with its
// view, and counts of the GDI and USER objects the process holds.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "desktop_win32.h"
#include "host_objects.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace zel::conformance {

/// The window class the editor registers (one per product and process).
inline constexpr const wchar_t* editorWindowClass = L"ZELVexloBroadcast040";
/// The editor's window inside a host window, or null.
inline HWND editorWindowIn(const HostWindow& host) { return host.childOfClass(editorWindowClass); }

/// A plug frame whose resizeView applies the size through the view's onSize (as hosts do), answers
/// kResultOk without applying it, or refuses.
class PlugFrame final : public Steinberg::IPlugFrame, public RefCounted {
public:
    enum class Mode {
        appliesSize,
        okWithoutApplying,
        refuses
    };
    explicit PlugFrame(Mode frameMode) : mode(frameMode) {}
    Mode mode;
    int resizeRequests = 0;
    Steinberg::ViewRect lastRequest{};

    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addReference(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseReference(); }
};

/// One effect with its editor view (not attached); releases the view, then the effect.
class EditorInstance {
public:
    EditorInstance() = default;
    ~EditorInstance() { close(); }
    EditorInstance(const EditorInstance&) = delete;
    EditorInstance& operator=(const EditorInstance&) = delete;

    bool open(Steinberg::IPluginFactory* factory, std::string& error);
    void close();

    EffectInstance fx;
    Steinberg::IPlugView* view = nullptr;
    Steinberg::IPlugViewContentScaleSupport* scale = nullptr;
};

/// GDI objects of this process: GetGuiResources, or where it is not implemented (Wine) the live
/// entries of the process's GDI handle table, probed by index. -1 when neither works.
long gdiObjectCount();
/// USER objects the editor can leave behind, countable everywhere: the process's windows
/// (top-level and child); GetGuiResources's USER count where it is implemented.
long userObjectCount();
/// Whether the editor's window class is registered for a module.
bool editorClassRegistered(HINSTANCE module);

} // namespace zel::conformance

#pragma GCC diagnostic pop
