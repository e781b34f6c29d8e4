#pragma once
// KnobView: the plug-in's editor on Windows, the VST 3 view that createView("editor") returns.
//
// It owns one child window inside the host's parent window and draws the whole editor into it
// with GDI+; a 40 ms window timer polls the effect through KnobClient, so host automation and
// state loads show without any call from the effect into the editor. The view keeps a counted
// reference to the effect's controller (the effect outlives its editor) and a plain pointer to its
// KnobClient.
//
// Everything here runs on the host's UI thread. Every host call, window message and timer tick
// that touches the view holds an extra reference for its duration (except during destruction),
// so a host that releases the view from inside a call back does not pull it away underneath.
// Operations that call out (to the host through KnobClient) note `generation_` and stop when it
// changed meanwhile: the view was removed or re-attached.
//
// Windows only (compiled by the win64 preset).
#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <cstdint>
#include <memory>

#include "base/source/fobject.h"
#include "editor/gesture_history.h"
#include "editor/view_refresh.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/common/pluginview.h"
#include "report/report_dialog.h"
#include "updates/update_check_state.h"

struct IAccessible;
struct IAccPropServices;

// VST 3 interfaces have no virtual destructor by ABI rule; the view is destroyed by its own
// release() through the most-derived class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace zel::oneknob {

/// The face of the editor's texts, "Segoe UI", followed by the faces that stand in for it on a
/// system without it (Wine has none of the Windows faces; its screenshots use Liberation Sans).
inline constexpr const wchar_t* editorFaceNames[] = {L"Segoe UI", L"Tahoma", L"Liberation Sans", L"DejaVu Sans"};

class SceneAssets;
struct PaintTools;
/// Frees the paint tools where their type is complete (view_paint_win32.cpp).
struct PaintToolsDelete {
    void operator()(PaintTools* tools) const noexcept;
};
struct KnobViewProbe; // test programs' window onto the view's state

/// What the view reaches outside the plug-in: the update check's platform (thread pool, clock,
/// HTTPS fetch), the opener of the product page (User guide, Download) and the report dialog's
/// link opener. Null members take the product's own: the build's update server and the shell.
/// Tests put their own here, so that no test starts a browser or reaches the network.
struct ViewServices {
    updates::Session::Platform* updatePlatform = nullptr;
    updates::UpdateCheckState::OpenPage openPage = nullptr;
    report::OpenLink openReportLink = nullptr;
};

class KnobView final : public Steinberg::CPluginView,
                       public Steinberg::IPlugViewContentScaleSupport,
                       private GestureHost {
public:
    /// The view factory the Windows module registers: a new view with one reference, or null
    /// when its construction fails.
    static Steinberg::IPlugView* create(KnobClient& client, Steinberg::Vst::IEditController& owner) noexcept;
    /// The same with the outside services given.
    static Steinberg::IPlugView* create(KnobClient& client, Steinberg::Vst::IEditController& owner,
                                        const ViewServices& services) noexcept;

    /// Window class name shared by every editor of this product in the process.
    static constexpr const wchar_t* productWord = L"Vexlo";
    /// Timer of the 40 ms tick on the view's window.
    static constexpr UINT_PTR tickTimerId = 1;
    /// Control identifier of the value entry box.
    static constexpr int entryBoxControlId = 1001;

    // IPlugView
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // IPlugViewContentScaleSupport
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    // FUnknown: the two view interfaces, then the base's set.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return CPluginView::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return CPluginView::release(); }

    OBJ_METHODS(KnobView, CPluginView)

    /// The view's accessibility object (one per accessibility request; holds a view reference).
    class Accessible;

private:
    friend struct KnobViewProbe;
    friend struct ViewPainter;
    friend class Accessible;

    KnobView(KnobClient& client, Steinberg::Vst::IEditController& owner, const ViewServices& services);
    ~KnobView() override;

    /// Holds a reference for a scope, unless the view is being destroyed.
    class Hold {
    public:
        explicit Hold(KnobView& view) noexcept;
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        KnobView* view_;
    };

    // Window class and window (knob_view_win32.cpp).
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void releaseClass() noexcept;
    void onTick() noexcept;
    void onNcDestroy(HWND window) noexcept;
    LRESULT answerGetObject(HWND window, WPARAM wParam, LPARAM lParam) noexcept;
    /// The accessibility object of the view, or null while there is none; one reference.
    IAccessible* createAccessible() noexcept;
    void invalidateWindow() noexcept;
    /// Forgets a held top-bar button press (and its mouse capture).
    void clearBarPress() noexcept;
    static double steadySeconds() noexcept;

    // GestureHost
    std::uintptr_t windowToken() const noexcept override { return reinterpret_cast<std::uintptr_t>(window_); }
    std::uint64_t generation() const noexcept override { return generation_; }
    bool isRemoving() const noexcept override { return removing_; }
    bool isDestroying() const noexcept override { return destroying_; }
    void markActivity() noexcept override;
    void invalidate() noexcept override { invalidateWindow(); }
    void cancelPowerPress() noexcept override;
    void closeValueEditorWithoutCommit() noexcept override { closeValueEditor(false, false, nullptr); }
    void releaseCapture() noexcept override;
    void refreshPowerState() noexcept override;
    void holdReferences() noexcept override;
    void dropReferences() noexcept override;

    // Value entry box (value_entry_win32.cpp).
    static LRESULT CALLBACK entryBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handleEntryBoxMessage(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
    void openValueEditor() noexcept;
    void closeValueEditor(bool commit, bool refocus, HWND dyingBox) noexcept;
    void layoutValueEditor() noexcept;
    void synchroniseValueEditor() noexcept;
    bool forwardHostKey(char16_t character, std::int16_t keyCode, std::int16_t modifiers) noexcept;
    bool runEntryBoxKey(UINT virtualKey) noexcept;
    bool entryBoxIsOurs() const noexcept;
    void setEntryBoxText(const wchar_t* text) noexcept;
    void onEntryBoxChange() noexcept;
    LRESULT answerCtlColorEdit(HDC dc, HWND control) noexcept;

    // Pointer and keyboard input (view_input_win32.cpp).
    /// A window message of the input group; false when it is not one of them.
    bool handleInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) noexcept;
    void onMouseMove(WPARAM keys, double x, double y) noexcept;
    void onLeftButtonDown(WPARAM keys, double x, double y) noexcept;
    void onLeftButtonUp(double x, double y) noexcept;
    void onLeftButtonDoubleClick(WPARAM keys, double x, double y) noexcept;
    void onMouseWheel(WPARAM wParam, LPARAM lParam) noexcept;
    /// WM_KEYDOWN: true when handled.
    bool onKeyMessage(UINT virtualKey) noexcept;
    /// WM_KEYUP: true when handled.
    bool onKeyRelease(UINT virtualKey) noexcept;
    /// The view's own keys with the menu closed; true when handled.
    bool runViewKey(UINT virtualKey, bool shift) noexcept;
    void sceneClick(double sx, double sy, bool doubleClick, bool reset) noexcept;
    void powerPress(double sx, double sy) noexcept;
    /// Sets the mouse capture unless another window holds it.
    void takeCapture() noexcept;
    /// Tells accessibility clients about a change of child `child` of the client object.
    void notifyAccessibility(DWORD event, LONG child) noexcept;
    /// Resolves `fine` for mouse messages: Ctrl held, or the host's Ctrl.
    bool resetModifier(WPARAM keys) const noexcept;

    // Help menu and actions (view_menu_win32.cpp).
    /// The one entry point of menu and top-bar actions (a TopBarItem code).
    void runMenuAction(std::int32_t item) noexcept;
    /// The keys while the menu is open; every key is consumed.
    void runMenuKey(UINT virtualKey) noexcept;
    /// Kills the update timer, cancels the check and forgets its result.
    void resetUpdateCheck() noexcept;
    /// Closes the menu (and forgets the update result) for Esc and F1.
    void closeMenuByKey() noexcept;
    void openReportDialog() noexcept;
    void openProductPage() noexcept;
    updates::CheckStatus updateStatus() const noexcept { return updateState_.status(); }

    // Painting (view_paint_win32.cpp).
    void paint(HDC dc, bool printing) noexcept;
    void releasePaintTools() noexcept;
    /// Drops the back buffer and the layers made for the current size.
    void dropPaintBuffers() noexcept;

    // Help menu and update check state.
    bool menuOpen_ = false;
    std::int32_t hoverItem_ = -1;  ///< TopBarItem drawn highlighted; −1 none
    std::int32_t pressedItem_ = 0; ///< TopBarItem drawn pressed
    std::int32_t menuFocus_ = 6;   ///< ControlId of the focused menu entry
    updates::UpdateCheckState updateState_;
    updates::UpdateCheckState::OpenPage openPage_;
    report::OpenLink openReportLink_;
    wchar_t className_[80] = {};
    std::unique_ptr<SceneAssets> sceneAssets_;
    bool assetsLoaded_ = false;
    bool powerMouseDown_ = false;
    bool powerPressInside_ = false;
    std::uint32_t powerKeyDown_ = 0;
    KnobClient* client_;
    Steinberg::IPtr<Steinberg::Vst::IEditController> owner_;
    Steinberg::IPtr<Steinberg::IPlugFrame> frame_;
    ViewRefresh refresh_; ///< cachedBypass, lastPaintedAmount, flashDeadline
    bool fineModifier_ = false;
    HWND window_ = nullptr;
    HMODULE module_ = nullptr;
    ULONG_PTR gdiplusToken_ = 0;
    std::unique_ptr<Gdiplus::Bitmap> backBuffer_;
    /// The scene's still layers resampled to the view size (the panel on the clear colour, and the
    /// value ring), so that a paint copies them instead of resampling 966 x 814 images each time.
    /// Dropped with the back buffer on every size change.
    std::unique_ptr<Gdiplus::Bitmap> panelLayer_;
    std::unique_ptr<Gdiplus::Bitmap> ringLayer_;
    std::unique_ptr<PaintTools, PaintToolsDelete> paintTools_;
    std::int32_t width_ = 314;
    std::int32_t height_ = 299;
    double contentScale_ = 1.0;
    std::int32_t focusIndex_ = -1; ///< −1 none, 0 knob, 1 power, 2 Undo, 3 Redo
    std::uint64_t generation_ = 0;
    bool focusVisible_ = false;
    bool destroying_ = false;
    bool attaching_ = false;
    bool removing_ = false;
    bool inScaleChange_ = false;
    bool holdsClass_ = false;
    GestureHistory history_; ///< undo and redo stacks, gesture and drag state
    bool barPressInside_ = false;
    std::int32_t barPressId_ = 0;
    std::uint32_t barPressKey_ = 0;

    // Value entry box.
    HWND editWindow_ = nullptr;
    WNDPROC editPreviousProcedure_ = nullptr;
    HFONT editFont_ = nullptr;
    IAccPropServices* editPropertyService_ = nullptr;
    bool editComInitialised_ = false;
    std::int32_t editKind_ = -1; ///< 0 the amount while a box exists
    bool editDirty_ = false;
    bool editSettingText_ = false;
    bool editClosing_ = false;
    double editShownValue_ = 0.0;
    wchar_t editShownText_[128] = {};
};

} // namespace zel::oneknob

#pragma GCC diagnostic pop
