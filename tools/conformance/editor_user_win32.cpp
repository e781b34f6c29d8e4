#include "editor_user_win32.h"

#include "desktop_win32.h"
#include "harness.h"

#include <chrono>
#include <cmath>
#include <cwchar>

namespace zel::conformance {
namespace {

// The editor's spaces at a view size (the same arithmetic as the editor's; written out here so
// that a slip there is not copied into the check).
double barHeight(int width) { return 34.0 * width / 314.0; }

} // namespace

bool enterPrivateDesktop()
{
    wchar_t name[64];
    swprintf(name, 64, L"vexlo-input-%lu", GetCurrentProcessId());
    static HDESK desktop = CreateDesktopW(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr); // kept until exit
    return desktop != nullptr && SetThreadDesktop(desktop);
}

EditorUser::EditorUser(HWND editor, int width, int height) : editor_(editor), width_(width), height_(height)
{
    HWND topLevel = GetAncestor(editor, GA_ROOT);
    if (topLevel != nullptr)
        SetForegroundWindow(topLevel);
    pumpMessages(20);
}

POINT EditorUser::sceneToScreen(double sx, double sy) const
{
    const double bar = barHeight(width_);
    POINT p{static_cast<LONG>(std::lround(sx * width_ / 262.0)),
            static_cast<LONG>(std::lround(bar + sy * (height_ - bar) / 221.0))};
    ClientToScreen(editor_, &p);
    return p;
}

POINT EditorUser::barToScreen(double bx, double by) const
{
    const double scale = width_ / 314.0;
    POINT p{static_cast<LONG>(std::lround(bx * scale)), static_cast<LONG>(std::lround(by * scale))};
    ClientToScreen(editor_, &p);
    return p;
}

double EditorUser::sceneYAt(POINT screen) const
{
    POINT p = screen;
    ScreenToClient(editor_, &p);
    const double bar = barHeight(width_);
    return (p.y - bar) * 221.0 / (height_ - bar);
}

void EditorUser::sendMouse(POINT screen, DWORD flags, DWORD data)
{
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Absolute positions are in 1/65536 of the screen, mapped back to pixels by truncation: the
    // next normalised step at or above the pixel lands exactly on it.
    input.mi.dx = static_cast<LONG>((static_cast<long long>(screen.x) * 65536 + screenWidth - 1) / screenWidth);
    input.mi.dy = static_cast<LONG>((static_cast<long long>(screen.y) * 65536 + screenHeight - 1) / screenHeight);
    input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    input.mi.mouseData = data;
    SendInput(1, &input, sizeof input);
    last_ = screen;
    settle(15);
}

void EditorUser::moveTo(POINT screen) { sendMouse(screen, 0); }

void EditorUser::pressNow()
{
    sendMouse(last_, MOUSEEVENTF_LEFTDOWN);
    lastPressTicks_ = GetTickCount();
}

void EditorUser::press()
{
    const DWORD since = GetTickCount() - lastPressTicks_;
    const DWORD doubleClickMs = GetDoubleClickTime() + 50;
    if (lastPressTicks_ != 0 && since < doubleClickMs)
        settle(static_cast<int>(doubleClickMs - since));
    pressNow();
}
void EditorUser::release() { sendMouse(last_, MOUSEEVENTF_LEFTUP); }

void EditorUser::click(POINT screen)
{
    moveTo(screen);
    press();
    release();
}

void EditorUser::doubleClick(POINT screen)
{
    click(screen);
    pressNow(); // well within the double-click time and distance
    release();
}

void EditorUser::post(UINT message, POINT screen, WPARAM keys)
{
    POINT client = screen;
    ScreenToClient(editor_, &client);
    PostMessageW(editor_, message, keys, MAKELPARAM(client.x, client.y));
    settle(15);
}

void EditorUser::postWheel(POINT screen, int units, WPARAM keys)
{
    PostMessageW(editor_, WM_MOUSEWHEEL, MAKEWPARAM(keys, units), MAKELPARAM(screen.x, screen.y));
    settle(15);
}

void EditorUser::wheel(int units) { sendMouse(last_, MOUSEEVENTF_WHEEL, static_cast<DWORD>(units)); }

void EditorUser::keyDown(WORD virtualKey)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    SendInput(1, &input, sizeof input);
    settle(15);
}

void EditorUser::keyUp(WORD virtualKey)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
    settle(15);
}

void EditorUser::tap(WORD virtualKey)
{
    keyDown(virtualKey);
    keyUp(virtualKey);
}

void EditorUser::type(const std::wstring& text)
{
    for (wchar_t c : text) {
        INPUT input[2]{};
        for (INPUT& i : input) {
            i.type = INPUT_KEYBOARD;
            i.ki.wScan = c;
            i.ki.dwFlags = KEYEVENTF_UNICODE;
        }
        input[1].ki.dwFlags |= KEYEVENTF_KEYUP;
        SendInput(2, input, sizeof input[0]);
        settle(15);
    }
}

void EditorUser::settle(int milliseconds) { pumpMessages(milliseconds); }

IAccessible* accessibleOf(HWND window)
{
    void* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible), &object)))
        return nullptr;
    return static_cast<IAccessible*>(object);
}

VARIANT childVariant(long id)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

namespace {

template <typename Call>
std::wstring stringResult(Call call, HRESULT* result)
{
    BSTR text = nullptr;
    const HRESULT r = call(&text);
    if (result != nullptr)
        *result = r;
    std::wstring copy = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return copy;
}

} // namespace

std::wstring accessibleName(IAccessible* object, long child, HRESULT* result)
{
    return stringResult([&](BSTR* out) { return object->get_accName(childVariant(child), out); }, result);
}

std::wstring accessibleValue(IAccessible* object, long child, HRESULT* result)
{
    return stringResult([&](BSTR* out) { return object->get_accValue(childVariant(child), out); }, result);
}

std::wstring accessibleAction(IAccessible* object, long child, HRESULT* result)
{
    return stringResult([&](BSTR* out) { return object->get_accDefaultAction(childVariant(child), out); }, result);
}

long accessibleChildCount(IAccessible* object)
{
    long count = -1;
    return SUCCEEDED(object->get_accChildCount(&count)) ? count : -1;
}

std::optional<long> accessibleState(IAccessible* object, long child)
{
    VARIANT state;
    VariantInit(&state);
    if (object->get_accState(childVariant(child), &state) != S_OK || state.vt != VT_I4)
        return std::nullopt;
    return state.lVal;
}

std::optional<long> accessibleRole(IAccessible* object, long child)
{
    VARIANT role;
    VariantInit(&role);
    if (object->get_accRole(childVariant(child), &role) != S_OK || role.vt != VT_I4)
        return std::nullopt;
    return role.lVal;
}

std::optional<long> accessibleFocus(IAccessible* object)
{
    VARIANT focus;
    VariantInit(&focus);
    if (object->get_accFocus(&focus) != S_OK) {
        VariantClear(&focus);
        return std::nullopt;
    }
    const std::optional<long> id = focus.vt == VT_I4 ? std::optional<long>(focus.lVal) : std::nullopt;
    VariantClear(&focus);
    return id;
}

std::optional<long> accessibleHitTest(IAccessible* object, POINT screen)
{
    VARIANT hit;
    VariantInit(&hit);
    if (object->accHitTest(screen.x, screen.y, &hit) != S_OK || hit.vt != VT_I4)
        return std::nullopt;
    return hit.lVal;
}

namespace {
WinEventRecorder* activeRecorder = nullptr; // one at a time, on the checks' thread
} // namespace

WinEventRecorder::WinEventRecorder(HWND window) : window_(window)
{
    activeRecorder = this;
    hook_ = SetWinEventHook(EVENT_OBJECT_REORDER, EVENT_OBJECT_STATECHANGE, nullptr, &WinEventRecorder::onEvent,
                            GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
}

WinEventRecorder::~WinEventRecorder()
{
    if (hook_ != nullptr)
        UnhookWinEvent(hook_);
    activeRecorder = nullptr;
}

void CALLBACK WinEventRecorder::onEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD)
{
    WinEventRecorder* recorder = activeRecorder;
    if (recorder == nullptr || window != recorder->window_ || object != OBJID_CLIENT)
        return;
    if (event == EVENT_OBJECT_FOCUS || event == EVENT_OBJECT_STATECHANGE || event == EVENT_OBJECT_REORDER)
        recorder->events_.push_back({event, child});
}

std::vector<WinEventRecorder::Event> WinEventRecorder::take()
{
    pumpMessages(40); // out-of-context events arrive through this thread's messages
    std::vector<Event> taken;
    taken.swap(events_);
    return taken;
}

int WinEventRecorder::count(const std::vector<Event>& events, DWORD event, long child)
{
    int n = 0;
    for (const Event& e : events)
        n += e.event == event && e.child == child ? 1 : 0;
    return n;
}

std::vector<Gesture> gesturesOf(const std::vector<ComponentHandler::Call>& calls, std::thread::id uiThread,
                                std::string& problems)
{
    std::vector<Gesture> gestures;
    bool open = false;
    for (const ComponentHandler::Call& call : calls) {
        const bool begin = call.what == "beginEdit", perform = call.what == "performEdit", end = call.what == "endEdit";
        if (!begin && !perform && !end)
            continue;
        if (call.thread != uiThread)
            problems += describe(call.what, " from another thread; ");
        if (begin) {
            if (open)
                problems += describe("beginEdit ", call.id, " inside an open gesture; ");
            gestures.push_back({call.id, {}});
            open = true;
        } else if (!open || gestures.back().id != call.id) {
            problems += describe(call.what, " ", call.id, " outside its gesture; ");
        } else if (perform) {
            if (!(call.value >= 0.0 && call.value <= 1.0))
                problems += describe("performEdit value ", call.value, "; ");
            gestures.back().values.push_back(call.value);
        } else {
            open = false;
        }
    }
    if (open)
        problems += "a gesture left open; ";
    return gestures;
}

namespace {
DialogCloser* activeCloser = nullptr; // one at a time, on the checks' thread
} // namespace

DialogCloser::DialogCloser(std::wstring caption, int pressCommand)
    : caption_(std::move(caption)), pressCommand_(pressCommand)
{
    activeCloser = this;
    timer_ = SetTimer(nullptr, 0, 25, &DialogCloser::onTimer);
}

DialogCloser::~DialogCloser()
{
    if (timer_ != 0)
        KillTimer(nullptr, timer_);
    activeCloser = nullptr;
}

void CALLBACK DialogCloser::onTimer(HWND, UINT, UINT_PTR, DWORD)
{
    if (activeCloser != nullptr)
        activeCloser->look();
}

std::wstring DialogCloser::controlText(int id) const
{
    for (const Control& c : controls_)
        if (c.id == id)
            return c.text;
    return {};
}

bool DialogCloser::controlEnabled(int id) const
{
    for (const Control& c : controls_)
        if (c.id == id)
            return c.enabled;
    return false;
}

void DialogCloser::look()
{
    if (dialog_ != nullptr) {
        // A button was pressed and the dialog is still there after a while: the close box.
        if (IsWindow(dialog_) && GetTickCount() - pressedAt_ > 3000) {
            PostMessageW(dialog_, WM_CLOSE, 0, 0);
            dialog_ = nullptr;
        }
        return;
    }
    if (seen_)
        return;
    struct Search {
        const std::wstring* caption;
        HWND found = nullptr;
    } search{&caption_};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            wchar_t className[32] = {}, text[128] = {};
            GetClassNameW(window, className, 32);
            GetWindowTextW(window, text, 128);
            if (std::wstring(className) == L"#32770" && *s->caption == text && IsWindowVisible(window)) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr)
        return;
    seen_ = true;
    EnumChildWindows(
        search.found,
        [](HWND control, LPARAM context) -> BOOL {
            auto* list = reinterpret_cast<std::vector<Control>*>(context);
            wchar_t text[512] = {};
            GetWindowTextW(control, text, 512);
            list->push_back({GetDlgCtrlID(control), text, IsWindowEnabled(control) != FALSE});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&controls_));
    if (pressCommand_ != 0) {
        PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(pressCommand_, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(search.found, pressCommand_)));
        dialog_ = search.found;
        pressedAt_ = GetTickCount();
        return;
    }
    PostMessageW(search.found, WM_CLOSE, 0, 0);
}

} // namespace zel::conformance
