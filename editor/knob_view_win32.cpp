// KnobView: life cycle, size and content scale, the window class and window, the tick and the
// dispatch of window messages. The value entry box is in value_entry_win32.cpp, the painting in
// view_paint_win32.cpp.
#include "editor/knob_view.h"

#include <oleacc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "editor/host_keys.h"
#include "editor/knob_values.h"
#include "editor/scene_assets.h"
#include "editor/scoped_flag.h"
#include "editor/view_controls.h"
#include "editor/view_geometry.h"
#include "updates/update_check_state.h"
#include "updates/winhttp_fetch.h"

using namespace Steinberg;

namespace zel::oneknob {
namespace {

// The window class is shared by every editor of the product in the process: registration, the
// count of views that hold it and unregistration happen under this lock, so that two views
// attaching and removing on two hosts' UI threads never unregister a class the other still uses.
SRWLOCK classLock = SRWLOCK_INIT;
std::int32_t classUsers = 0; // guarded by classLock

class ExclusiveClassLock {
public:
    ExclusiveClassLock() noexcept { AcquireSRWLockExclusive(&classLock); }
    ~ExclusiveClassLock() { ReleaseSRWLockExclusive(&classLock); }
    ExclusiveClassLock(const ExclusiveClassLock&) = delete;
    ExclusiveClassLock& operator=(const ExclusiveClassLock&) = delete;
};

/// A rectangle's extent without overflow, whatever values a host passes.
std::int64_t extent(int32 from, int32 to) noexcept { return static_cast<std::int64_t>(to) - from; }

int32 saturated(std::int64_t value) noexcept
{
    if (value > std::numeric_limits<int32>::max())
        return std::numeric_limits<int32>::max();
    if (value < std::numeric_limits<int32>::min())
        return std::numeric_limits<int32>::min();
    return static_cast<int32>(value);
}

} // namespace

IPlugView* KnobView::create(KnobClient& client, Vst::IEditController& owner) noexcept
{
    return create(client, owner, ViewServices{});
}

IPlugView* KnobView::create(KnobClient& client, Vst::IEditController& owner, const ViewServices& services) noexcept
{
    try {
        return new KnobView(client, owner, services); // FObject starts with the caller's one reference
    } catch (...) {
        return nullptr;
    }
}

KnobView::Hold::Hold(KnobView& view) noexcept : view_(view.destroying_ ? nullptr : &view)
{
    if (view_)
        view_->addRef();
}

KnobView::Hold::~Hold()
{
    if (view_)
        view_->release();
}

namespace {

updates::Session::Platform& updatePlatformOf(const ViewServices& services)
{
    return services.updatePlatform != nullptr ? *services.updatePlatform : updates::ThreadPoolPlatform::product();
}

} // namespace

KnobView::KnobView(KnobClient& client, Vst::IEditController& owner, const ViewServices& services)
    : updateState_(updatePlatformOf(services),
                   services.openPage != nullptr ? services.openPage : &updates::UpdateCheckState::shellOpen),
      openPage_(services.openPage != nullptr ? services.openPage : &updates::UpdateCheckState::shellOpen),
      openReportLink_(services.openReportLink != nullptr ? services.openReportLink : &report::shellOpenLink),
      client_(&client), owner_(&owner), history_(client, *this) // reserves both history stacks
{
    Gdiplus::GdiplusStartupInput startup; // version 1, no debug callback, background thread kept
    if (Gdiplus::GdiplusStartup(&gdiplusToken_, &startup, nullptr) != Gdiplus::Ok)
        gdiplusToken_ = 0;
    HMODULE found = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&KnobView::windowProcedure), &found))
        module_ = found;
    std::swprintf(className_, std::size(className_), L"ZEL%lsBroadcast040", productWord);
    if (gdiplusToken_ != 0 && module_ != nullptr) {
        sceneAssets_ = SceneAssets::create(module_);
        assetsLoaded_ = sceneAssets_ != nullptr;
    }
    rect = ViewRect(0, 0, defaultViewWidth, defaultViewHeight);
}

KnobView::~KnobView()
{
    destroying_ = true;
    removed();
    // GDI+ objects go before GDI+ itself.
    dropPaintBuffers();
    releasePaintTools();
    sceneAssets_.reset();
    if (gdiplusToken_ != 0)
        Gdiplus::GdiplusShutdown(gdiplusToken_);
    gdiplusToken_ = 0;
    frame_ = nullptr;
    owner_ = nullptr; // may release the effect, whose KnobClient is not touched after this
}

tresult PLUGIN_API KnobView::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    QUERY_INTERFACE(iid, obj, IPlugViewContentScaleSupport::iid, IPlugViewContentScaleSupport)
    return CPluginView::queryInterface(iid, obj); // IPlugView, FUnknown and FObject's own
}

tresult PLUGIN_API KnobView::isPlatformTypeSupported(FIDString type)
{
    return type != nullptr && std::strcmp(type, kPlatformTypeHWND) == 0 ? kResultOk : kResultFalse;
}

tresult PLUGIN_API KnobView::attached(void* parent, FIDString type)
{
    if (parent == nullptr || window_ != nullptr || attaching_ || removing_ || destroying_ || gdiplusToken_ == 0 ||
        type == nullptr || module_ == nullptr || !assetsLoaded_ || std::strcmp(type, kPlatformTypeHWND) != 0)
        return kResultFalse;
    Hold hold(*this);
    ScopedFlag attaching(attaching_); // cleared on every way out, so a failed attach never blocks the next
    const std::uint64_t attachGeneration = ++generation_;

    {
        ExclusiveClassLock lock;
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_DBLCLKS;
        windowClass.lpfnWndProc = &KnobView::windowProcedure;
        windowClass.hInstance = module_;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = nullptr;
        windowClass.lpszClassName = className_;
        if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return kResultFalse;
        ++classUsers;
        holdsClass_ = true;
    }

    const HWND created =
        CreateWindowExW(0, className_, L"Vexlo", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                        width_, height_, static_cast<HWND>(parent), nullptr, module_, this);
    if (created == nullptr) {
        removed();
        releaseClass();
        return kResultFalse;
    }
    if (generation_ != attachGeneration || !holdsClass_) {
        // A removal ran while the window was being created (the host re-entered from a message).
        if (IsWindow(created))
            DestroyWindow(created);
        removed();
        releaseClass();
        return kResultFalse;
    }
    window_ = created;
    systemWindow = parent;
    if (SetTimer(window_, tickTimerId, ViewRefresh::tickMilliseconds, nullptr) == 0) {
        removed();
        return kResultFalse;
    }
    refreshPowerState();
    invalidateWindow();
    return kResultOk;
}

tresult PLUGIN_API KnobView::removed()
{
    Hold hold(*this); // takes nothing while destroying
    if (removing_)
        return kResultOk;
    ScopedFlag removing(removing_);
    ++generation_;
    refresh_.clearActivity();
    fineModifier_ = false;
    closeValueEditor(false, false, nullptr);
    cancelPowerPress();
    history_.cancelKnobDrag(false);
    if (window_ != nullptr) {
        const HWND window = window_;
        updateState_.reset(window); // kills its timer, cancels the check, back to idle
        window_ = nullptr;          // WM_NCDESTROY then finds a window that is no longer the view's own
        KillTimer(window, tickTimerId);
        DestroyWindow(window);
    }
    dropPaintBuffers();
    releaseClass();
    systemWindow = nullptr;
    return kResultOk;
}

void KnobView::releaseClass() noexcept
{
    ExclusiveClassLock lock;
    if (holdsClass_) {
        holdsClass_ = false;
        --classUsers;
    }
    if (classUsers == 0 && module_ != nullptr)
        UnregisterClassW(className_, module_);
}

tresult PLUGIN_API KnobView::getSize(ViewRect* size) { return CPluginView::getSize(size); }

tresult PLUGIN_API KnobView::onSize(ViewRect* newSize)
{
    if (newSize == nullptr)
        return kInvalidArgument;
    Hold hold(*this);
    const std::int64_t width = extent(newSize->left, newSize->right);
    const std::int64_t height = extent(newSize->top, newSize->bottom);
    if (width < 0 || height < 0 || width > 100000 || height > 100000)
        return kInvalidArgument;
    switch (judgeViewSize(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height))) {
    case SizeVerdict::invalid:
        return kInvalidArgument;
    case SizeVerdict::wrongAspect:
        return kResultFalse;
    case SizeVerdict::accepted:
        break;
    }
    width_ = static_cast<std::int32_t>(width);
    height_ = static_cast<std::int32_t>(height);
    rect = *newSize;
    dropPaintBuffers();
    if (window_ != nullptr)
        SetWindowPos(window_, nullptr, 0, 0, width_, height_, SWP_NOACTIVATE | SWP_NOZORDER);
    layoutValueEditor();
    invalidateWindow();
    return kResultOk;
}

tresult PLUGIN_API KnobView::setContentScaleFactor(ScaleFactor factor)
{
    const double scale = static_cast<double>(factor);
    if (!isAcceptedContentScale(scale))
        return kInvalidArgument;
    if (inScaleChange_)
        return kResultFalse;
    if (scale == contentScale_)
        return kResultOk;
    Hold hold(*this);
    const double oldScale = contentScale_;
    ViewRect oldRect = rect;
    ScopedFlag changing(inScaleChange_);
    contentScale_ = scale;
    const ViewSize size = viewSizeAtScale(scale);
    ViewRect wanted(0, 0, size.width, size.height);

    tresult result = kResultFalse;
    if (frame_) {
        // Only the host's onSize resizes the window; a host that answers kResultOk without it
        // has not applied the size.
        result = frame_->resizeView(this, &wanted);
        if (result == kResultOk && !(width_ == size.width && height_ == size.height))
            result = kResultFalse;
    } else {
        result = onSize(&wanted);
    }
    if (result == kResultOk)
        return kResultOk;
    contentScale_ = oldScale;
    onSize(&oldRect);
    return result;
}

tresult PLUGIN_API KnobView::checkSizeConstraint(ViewRect* constrained)
{
    if (constrained == nullptr)
        return kInvalidArgument;
    const ViewSize size = viewSizeAtScale(contentScale_);
    constrained->right = saturated(static_cast<std::int64_t>(constrained->left) + size.width);
    constrained->bottom = saturated(static_cast<std::int64_t>(constrained->top) + size.height);
    return kResultOk;
}

tresult PLUGIN_API KnobView::setFrame(IPlugFrame* frame)
{
    frame_ = frame; // counted: the host may drop its own reference while the view still uses it
    plugFrame = frame;
    return kResultTrue;
}

tresult PLUGIN_API KnobView::canResize() { return kResultFalse; }

tresult PLUGIN_API KnobView::onFocus(TBool state)
{
    Hold hold(*this);
    if (state) {
        focusVisible_ = true;
        if (focusIndex_ == -1)
            focusIndex_ = 0;
        if (window_ != nullptr)
            SetFocus(window_);
    } else {
        // The box first: destroying a box that still has the keyboard focus hands it to the view's
        // window, whose WM_SETFOCUS would show the rings again.
        closeValueEditor(true, false, nullptr);
        focusVisible_ = false;
        fineModifier_ = false;
        cancelPowerPress();
        history_.cancelKnobDrag(false);
    }
    invalidateWindow();
    return kResultOk;
}

double KnobView::steadySeconds() noexcept
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void KnobView::invalidateWindow() noexcept
{
    if (window_ != nullptr)
        InvalidateRect(window_, nullptr, FALSE);
}

void KnobView::markActivity() noexcept
{
    refresh_.markActivity(steadySeconds());
    invalidateWindow();
}

void KnobView::refreshPowerState() noexcept
{
    if (refresh_.powerChanged(client_->isBypassed()) && window_ != nullptr) {
        invalidateWindow();
        notifyAccessibility(EVENT_OBJECT_STATECHANGE, ControlId::power);
    }
}

void KnobView::notifyAccessibility(DWORD event, LONG child) noexcept
{
    if (window_ != nullptr)
        NotifyWinEvent(event, window_, OBJID_CLIENT, child);
}

void KnobView::cancelPowerPress() noexcept
{
    const bool mousePress = powerMouseDown_;
    if (powerKeyDown_ != 0) {
        powerKeyDown_ = 0;
        powerMouseDown_ = false;
        powerPressInside_ = false;
        if (mousePress)
            releaseCapture();
        invalidateWindow();
        notifyAccessibility(EVENT_OBJECT_STATECHANGE, ControlId::power);
    } else if (mousePress) {
        const bool drawnPressed = powerPressInside_;
        powerMouseDown_ = false;
        powerPressInside_ = false;
        releaseCapture();
        if (drawnPressed) {
            invalidateWindow();
            notifyAccessibility(EVENT_OBJECT_STATECHANGE, ControlId::power);
        }
    }
}

void KnobView::clearBarPress() noexcept
{
    const bool pressed = barPressId_ != 0;
    barPressId_ = 0;
    barPressKey_ = 0;
    pressedItem_ = 0;
    barPressInside_ = false;
    if (pressed)
        releaseCapture();
    invalidateWindow();
}

void KnobView::releaseCapture() noexcept
{
    if (window_ != nullptr && GetCapture() == window_)
        ReleaseCapture();
}

void KnobView::holdReferences() noexcept
{
    addRef();
    owner_->addRef();
}

void KnobView::dropReferences() noexcept
{
    owner_->release();
    release();
}

void KnobView::onTick() noexcept
{
    synchroniseValueEditor();
    refreshPowerState();
    const bool dragArmed = history_.dragState() == GestureHistory::dragArmed;
    if (refresh_.amountNeedsRepaint(client_->amount(), dragArmed, steadySeconds()))
        invalidateWindow();
}

void KnobView::onNcDestroy(HWND window) noexcept
{
    updateState_.reset(window);
    closeValueEditor(false, false, nullptr);
    KillTimer(window, tickTimerId);
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (window == window_) {
        // The host destroyed its parent window before removing the view. The class cannot be
        // unregistered while this window still exists; the view's removal or destruction, which
        // every host runs eventually, unregisters it once no view holds it.
        window_ = nullptr;
        systemWindow = nullptr;
        ++generation_;
        releaseClass();
        history_.cancelKnobDrag(false);
    }
}

LRESULT KnobView::answerGetObject(HWND window, WPARAM wParam, LPARAM lParam) noexcept
{
    if (static_cast<LONG>(lParam) != OBJID_CLIENT)
        return 0;
    IAccessible* accessible = createAccessible();
    if (accessible == nullptr)
        return DefWindowProcW(window, WM_GETOBJECT, wParam, lParam);
    const LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam, accessible);
    accessible->Release(); // LresultFromObject keeps its own reference
    return result;
}

LRESULT CALLBACK KnobView::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* view = reinterpret_cast<KnobView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (view == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    Hold hold(*view);
    return view->handleMessage(window, message, wParam, lParam);
}

LRESULT KnobView::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        if (HDC dc = BeginPaint(window, &ps)) {
            paint(dc, false);
            EndPaint(window, &ps);
        }
        return 0;
    }
    case WM_ERASEBKGND:
        return 1; // the paint covers every pixel from its back buffer
    case WM_PRINT:
    case WM_PRINTCLIENT:
        paint(reinterpret_cast<HDC>(wParam), true);
        return 0;
    case WM_TIMER:
        if (updateState_.onTimer(window, wParam))
            invalidateWindow(); // the update check's poll: the menu shows its progress
        else if (wParam == tickTimerId)
            onTick();
        return 0;
    case WM_SETFOCUS:
        focusVisible_ = true;
        if (focusIndex_ == -1)
            focusIndex_ = 0;
        invalidateWindow();
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE; // a click does not activate the host's top-level window
    case WM_COMMAND:
        if (HIWORD(wParam) == EN_CHANGE && reinterpret_cast<HWND>(lParam) == editWindow_)
            onEntryBoxChange();
        return 0;
    case WM_CTLCOLOREDIT:
        return answerCtlColorEdit(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_GETOBJECT:
        return answerGetObject(window, wParam, lParam);
    case WM_NCDESTROY:
        onNcDestroy(window);
        return DefWindowProcW(window, message, wParam, lParam);
    default: {
        LRESULT result = 0;
        if (handleInputMessage(window, message, wParam, lParam, result))
            return result;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    }
}

} // namespace zel::oneknob
