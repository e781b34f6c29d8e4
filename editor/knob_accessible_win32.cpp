// KnobView::Accessible: the editor for screen readers (Microsoft Active Accessibility). The view
// draws its controls itself, so its window has no child windows for them; this object presents
// the view as one client element with up to ten simple children (the knob, power, Undo, Redo,
// Help and the open help menu's entries), answers the standard questions about them from the
// live view and lets a client operate them. It keeps no state of its own and holds a counted
// reference to the view, so it may outlive the window: every answer that needs the window checks
// for it first.
//
// UI thread only (the view creates it there and clients are marshalled to it); the reference
// count alone is atomic.
#include <oleacc.h>

#include <atomic>
#include <cmath>
#include <new>

#include "editor/knob_values.h"
#include "editor/knob_view.h"
#include "editor/value_text.h"
#include "editor/view_controls.h"
#include "editor/view_geometry.h"

namespace zel::oneknob {
namespace {

/// The child id a VARIANT names when it is a VT_I4 from 0 to `count`; −1 otherwise.
std::int32_t childIdOf(const VARIANT& id, std::int32_t count) noexcept
{
    if (id.vt != VT_I4 || id.lVal < 0 || id.lVal > count)
        return -1;
    return static_cast<std::int32_t>(id.lVal);
}

HRESULT newString(const wchar_t* text, BSTR* out) noexcept
{
    *out = SysAllocString(text);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

LONG roundedToLong(double value) noexcept { return static_cast<LONG>(nearestInteger(value)); }

LONG roleOf(std::int32_t child) noexcept
{
    switch (child) {
    case ControlId::view:
        return ROLE_SYSTEM_PANE;
    case ControlId::knob:
        return ROLE_SYSTEM_SLIDER;
    case ControlId::power:
        return ROLE_SYSTEM_CHECKBUTTON;
    case ControlId::undo:
    case ControlId::redo:
    case ControlId::help:
        return ROLE_SYSTEM_PUSHBUTTON;
    case ControlId::updateStatus:
        return ROLE_SYSTEM_STATICTEXT;
    default:
        return ROLE_SYSTEM_MENUITEM;
    }
}

} // namespace

// COM interfaces have no virtual destructor; the object deletes itself through its own Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class KnobView::Accessible final : public IAccessible {
public:
    explicit Accessible(KnobView& view) noexcept : view_(view) { view_.addRef(); }
    Accessible(const Accessible&) = delete;
    Accessible& operator=(const Accessible&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IDispatch)) ||
            IsEqualIID(iid, __uuidof(IAccessible))) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = references_.fetch_sub(1) - 1;
        if (left == 0)
            delete this; // releases the view last
        return left;
    }

    // IDispatch: no type information, nothing to invoke by name.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info != nullptr)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }

    // IAccessible, in the interface's order.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return noDispatch(parent); }

    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = childCount();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** child) override
    {
        return noDispatch(child); // every child is a simple element
    }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT id, BSTR* name) override
    {
        if (name != nullptr)
            *name = nullptr;
        const std::int32_t child = childIdOf(id, childCount());
        if (child < 0)
            return E_INVALIDARG;
        if (name == nullptr)
            return E_POINTER;
        return newString(accessibleName(child, view_.updateStatus()), name);
    }

    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT id, BSTR* value) override
    {
        if (value != nullptr)
            *value = nullptr;
        const std::int32_t child = childIdOf(id, childCount());
        if (child < 0)
            return E_INVALIDARG;
        if (value == nullptr)
            return E_POINTER;
        if (child == ControlId::knob) {
            wchar_t text[64];
            formatAmount(clampedAmount(view_.client_->amount()), text, std::size(text));
            return newString(text, value);
        }
        if (child == ControlId::power)
            return newString(view_.client_->isBypassed() ? L"Off" : L"On", value);
        return S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* text) override { return noString(text); }

    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT id, VARIANT* role) override
    {
        if (role == nullptr)
            return E_POINTER;
        VariantInit(role);
        const std::int32_t child = childIdOf(id, childCount());
        if (child < 0)
            return E_INVALIDARG;
        role->vt = VT_I4;
        role->lVal = roleOf(child);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accState(VARIANT id, VARIANT* state) override
    {
        if (state == nullptr)
            return E_POINTER;
        VariantInit(state);
        const std::int32_t child = childIdOf(id, childCount());
        if (child < 0)
            return E_INVALIDARG;
        state->vt = VT_I4;
        state->lVal = static_cast<LONG>(stateOf(child));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* text) override { return noString(text); }

    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override
    {
        if (topic != nullptr)
            *topic = -1;
        if (file == nullptr)
            return E_POINTER;
        *file = nullptr;
        return S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* text) override { return noString(text); }

    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override
    {
        if (focus == nullptr)
            return E_POINTER;
        VariantInit(focus);
        const HWND window = view_.window_;
        if (window == nullptr)
            return S_OK;
        const HWND focused = GetFocus();
        const bool ours =
            IsWindow(window) && GetWindowLongPtrW(window, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(&view_);
        if (ours && view_.editWindow_ != nullptr && focused == view_.editWindow_) {
            // The value entry box has the focus: its own standard object answers for it.
            void* box = nullptr;
            if (SUCCEEDED(AccessibleObjectFromWindow(view_.editWindow_, static_cast<DWORD>(OBJID_CLIENT),
                                                     __uuidof(IDispatch), &box)) &&
                box != nullptr) {
                focus->vt = VT_DISPATCH;
                focus->pdispVal = static_cast<IDispatch*>(box);
                return S_OK;
            }
        }
        if (focused == window && view_.focusIndex_ >= 0) {
            focus->vt = VT_I4;
            focus->lVal = view_.menuOpen_ ? view_.menuFocus_ : view_.focusIndex_ + 1;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override
    {
        if (selection == nullptr)
            return E_POINTER;
        VariantInit(selection);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT id, BSTR* action) override
    {
        if (action == nullptr)
            return E_POINTER;
        *action = nullptr;
        const std::int32_t child = childIdOf(id, childCount());
        const wchar_t* text = child > 0 ? accessibleDefaultAction(child) : nullptr;
        if (text == nullptr)
            return S_FALSE; // the view itself, the result line, and ids that name nothing
        return newString(text, action);
    }

    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT id) override
    {
        const std::int32_t child = childIdOf(id, childCount());
        if (child < ControlId::knob || view_.window_ == nullptr)
            return E_INVALIDARG;
        if ((flags & SELFLAG_TAKEFOCUS) == 0 || child == ControlId::updateStatus)
            return S_FALSE;
        Hold hold(view_);
        if (child <= ControlId::redo) {
            view_.clearBarPress();
            view_.focusIndex_ = child - 1;
        } else {
            view_.menuFocus_ = child;
        }
        view_.focusVisible_ = true;
        if (view_.window_ != nullptr)
            SetFocus(view_.window_);
        view_.invalidateWindow();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT id) override
    {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
            return E_POINTER;
        *left = *top = *width = *height = 0;
        const std::int32_t child = childIdOf(id, childCount());
        if (child < 0)
            return E_INVALIDARG;
        if (view_.window_ == nullptr)
            return S_FALSE;
        const auto area = accessibleLocation(child, view_.width_, view_.height_);
        if (!area)
            return E_INVALIDARG;
        POINT corner{roundedToLong(area->left), roundedToLong(area->top)};
        ClientToScreen(view_.window_, &corner);
        *left = corner.x;
        *top = corner.y;
        *width = roundedToLong(area->width);
        *height = roundedToLong(area->height);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override
    {
        if (end == nullptr)
            return E_POINTER;
        VariantInit(end);
        const std::int32_t count = childCount();
        const std::int32_t from = childIdOf(start, count);
        std::int32_t to = -1;
        switch (direction) {
        case NAVDIR_FIRSTCHILD:
            to = from == ControlId::view ? 1 : -1;
            break;
        case NAVDIR_LASTCHILD:
            to = from == ControlId::view ? (view_.menuOpen_ ? count : ControlId::help) : -1;
            break;
        case NAVDIR_NEXT:
            to = from >= 0 ? from + 1 : -1;
            break;
        case NAVDIR_PREVIOUS:
            to = from >= 0 ? from - 1 : -1;
            break;
        default:
            break;
        }
        if (to < 1 || to > count)
            return S_FALSE;
        end->vt = VT_I4;
        end->lVal = to;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override
    {
        if (child == nullptr)
            return E_POINTER;
        VariantInit(child);
        if (view_.window_ == nullptr)
            return S_FALSE;
        POINT point{x, y};
        ScreenToClient(view_.window_, &point);
        const auto hit =
            accessibleHitTest(point.x, point.y, view_.width_, view_.height_, view_.menuOpen_, view_.updateStatus());
        if (!hit)
            return S_FALSE;
        child->vt = VT_I4;
        child->lVal = *hit;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT id) override
    {
        const std::int32_t child = childIdOf(id, childCount());
        if (child <= ControlId::view || child == ControlId::updateStatus || view_.window_ == nullptr)
            return S_FALSE;
        Hold hold(view_);
        switch (child) {
        case ControlId::knob:
            view_.openValueEditor();
            break;
        case ControlId::power:
            view_.cancelPowerPress();
            view_.history_.togglePower();
            break;
        case ControlId::undo:
        case ControlId::redo:
            view_.history_.stepHistory(child == ControlId::redo);
            break;
        case ControlId::help:
            view_.menuOpen_ = !view_.menuOpen_;
            view_.menuFocus_ = ControlId::userGuide;
            view_.runMenuAction(TopBarItem::help);
            break;
        case ControlId::userGuide:
        case ControlId::reportIssue:
            if (view_.menuOpen_) {
                view_.menuOpen_ = false;
                view_.hoverItem_ = -1;
            }
            view_.runMenuAction(child == ControlId::userGuide ? TopBarItem::userGuide : TopBarItem::reportIssue);
            break;
        case ControlId::checkUpdates:
            view_.runMenuAction(TopBarItem::checkUpdates);
            break;
        case ControlId::download:
            view_.runMenuAction(TopBarItem::download);
            break;
        default:
            break;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT id, BSTR text) override
    {
        if (id.vt != VT_I4 || id.lVal != ControlId::knob || text == nullptr || view_.window_ == nullptr)
            return E_INVALIDARG;
        const std::optional<double> value = parseAmount(static_cast<const wchar_t*>(text));
        if (!value || !std::isfinite(*value) || *value < 0.0 || *value > 1.0)
            return E_INVALIDARG;
        Hold hold(view_);
        if (!view_.history_.beginKnobGesture())
            return S_FALSE;
        view_.history_.setKnobValue(*value);
        view_.history_.endKnobGesture(); // one undo entry, and the host's edit ends
        view_.invalidateWindow();
        return S_OK;
    }

private:
    ~Accessible() { view_.release(); }

    std::int32_t childCount() const noexcept { return accessibleChildCount(view_.menuOpen_, view_.updateStatus()); }

    DWORD stateOf(std::int32_t child) const noexcept
    {
        DWORD state = 0;
        const HWND window = view_.window_;
        if (window == nullptr)
            state |= STATE_SYSTEM_UNAVAILABLE;
        if (child == ControlId::view || child == ControlId::updateStatus)
            return state;
        state |= STATE_SYSTEM_FOCUSABLE;
        const std::int32_t focused = view_.menuOpen_ ? view_.menuFocus_ : view_.focusIndex_ + 1;
        if (window != nullptr && GetFocus() == window && child == focused)
            state |= STATE_SYSTEM_FOCUSED;
        if (child == ControlId::power) {
            if (!view_.client_->isBypassed())
                state |= STATE_SYSTEM_CHECKED; // power on
            if (view_.powerKeyDown_ != 0 || (view_.powerMouseDown_ && view_.powerPressInside_))
                state |= STATE_SYSTEM_PRESSED;
        }
        if ((child == ControlId::undo && view_.history_.undoStack().empty()) ||
            (child == ControlId::redo && view_.history_.redoStack().empty()) ||
            (child == ControlId::checkUpdates && view_.updateStatus() == updates::CheckStatus::checking))
            state |= STATE_SYSTEM_UNAVAILABLE;
        return state;
    }

    static HRESULT noDispatch(IDispatch** out) noexcept
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        return S_FALSE;
    }
    static HRESULT noString(BSTR* out) noexcept
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        return S_FALSE;
    }

    std::atomic<ULONG> references_{1};
    KnobView& view_;
};

#pragma GCC diagnostic pop

IAccessible* KnobView::createAccessible() noexcept
{
    return new (std::nothrow) Accessible(*this); // one reference, for the caller
}

} // namespace zel::oneknob
