#pragma once
// A user and a screen reader at an editor window, for the editor checks and the editor's own
// Windows tests.
//
// EditorUser drives the window with SendInput, which under Wine (and Windows) moves the real
// cursor and queues hardware input: the window receives WM_MOUSEMOVE, the button messages (a
// double click as WM_LBUTTONDBLCLK), WM_MOUSEWHEEL and the key messages through its message
// queue, with the key states (Shift, Ctrl) set as a keyboard sets them. Positions are given in the
// editor's spaces (scene units, bar px) and mapped to screen pixels as the editor maps them.
//
// The accessibility helpers are what a screen reader does: the window's client object through
// AccessibleObjectFromWindow (WM_GETOBJECT), and the IAccessible calls on it.
#include <windows.h>

#include <oleacc.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_objects.h"

namespace zel::conformance {

/// Puts the calling thread on a desktop of this process's own, before it creates any window.
/// Under Wine every process of a prefix shares the default desktop: its foreground window, its
/// cursor and the windows under it, so input sent by one test could reach another's windows.
/// Wine keeps those per desktop, and SendInput queues input on the sender's desktop. False when
/// the desktop cannot be made or the thread cannot move (it has windows already).
bool enterPrivateDesktop();

class EditorUser {
public:
    /// For an editor window of the given client size; brings its top-level window to the front
    /// (keys go to the focus window of the foreground window).
    EditorUser(HWND editor, int width, int height);

    POINT sceneToScreen(double sx, double sy) const;
    POINT barToScreen(double bx, double by) const;
    /// The scene y that a screen point maps to (what the editor computes from the message).
    double sceneYAt(POINT screen) const;

    void moveTo(POINT screen);
    /// A press that is never taken for the second half of a double click: it waits out the
    /// double-click time after the previous press.
    void press();
    void release();
    void click(POINT screen);
    void doubleClick(POINT screen);
    /// Wheel units: 120 per notch.
    void wheel(int units);
    void keyDown(WORD virtualKey);
    void keyUp(WORD virtualKey);
    void tap(WORD virtualKey);
    /// Types characters (each a key press with its character).
    void type(const std::wstring& text);
    /// Lets the window handle what was sent.
    void settle(int milliseconds = 30);

    /// Mouse messages posted to the window's queue with the key flags given (MK_SHIFT,
    /// MK_CONTROL, MK_LBUTTON). Under Wine, modifiers held with SendInput do not survive a
    /// pointer move (its X11 driver takes the modifier state from the X pointer events that the
    /// moves cause), so a drag or click with Shift or Ctrl is posted; the wheel's position is in
    /// screen coordinates, as WM_MOUSEWHEEL carries it.
    void post(UINT message, POINT screen, WPARAM keys);
    void postWheel(POINT screen, int units, WPARAM keys);

private:
    void sendMouse(POINT screen, DWORD flags, DWORD data = 0);
    void pressNow();
    DWORD lastPressTicks_ = 0;
    HWND editor_;
    int width_, height_;
    POINT last_{};
};

/// COM on this thread (apartment-threaded) for a scope: the accessibility client needs it.
class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment()
    {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT result_;
};

/// The window's client object as a screen reader gets it (one reference); null when none.
IAccessible* accessibleOf(HWND window);
VARIANT childVariant(long id);
/// A child's name, value or default action; empty with the result in `result` when it fails.
std::wstring accessibleName(IAccessible* object, long child, HRESULT* result = nullptr);
std::wstring accessibleValue(IAccessible* object, long child, HRESULT* result = nullptr);
std::wstring accessibleAction(IAccessible* object, long child, HRESULT* result = nullptr);
long accessibleChildCount(IAccessible* object);
/// The child's state bits; nullopt when the call fails.
std::optional<long> accessibleState(IAccessible* object, long child);
std::optional<long> accessibleRole(IAccessible* object, long child);
/// get_accFocus: the focused child id (VT_I4), nullopt for anything else.
std::optional<long> accessibleFocus(IAccessible* object);
/// accHitTest at a screen point: the child id, nullopt for S_FALSE or a failure.
std::optional<long> accessibleHitTest(IAccessible* object, POINT screen);

/// Accessibility events raised for one window's client object, recorded in this thread.
class WinEventRecorder {
public:
    explicit WinEventRecorder(HWND window);
    ~WinEventRecorder();
    WinEventRecorder(const WinEventRecorder&) = delete;
    WinEventRecorder& operator=(const WinEventRecorder&) = delete;

    struct Event {
        DWORD event;
        long child;
    };
    /// The events so far (after letting pending ones arrive), and forgetting them.
    std::vector<Event> take();
    static int count(const std::vector<Event>& events, DWORD event, long child);

private:
    static void CALLBACK onEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD);
    HWINEVENTHOOK hook_ = nullptr;
    HWND window_;
    std::vector<Event> events_;
};

/// The host edits a component handler heard, as gestures: begin, performs, end for one id.
struct Gesture {
    Steinberg::Vst::ParamID id = 0;
    std::vector<double> values; ///< performEdit values in order
};
/// Groups the recorded begin/perform/end calls into gestures; `problems` names every call out of
/// order (a perform or end outside a gesture, a gesture left open, ids that do not match), every
/// value outside 0..1 and every call from another thread than `uiThread`.
std::vector<Gesture> gesturesOf(const std::vector<ComponentHandler::Call>& calls, std::thread::id uiThread,
                                std::string& problems);

/// A modal dialog of this thread with the given caption, closed once it shows: with its close
/// box, or by a click on the button `pressCommand` (and the close box should that leave it
/// open). A timer of this thread does it, which the dialog's modal loop runs.
class DialogCloser {
public:
    explicit DialogCloser(std::wstring caption, int pressCommand = 0);
    ~DialogCloser();
    DialogCloser(const DialogCloser&) = delete;
    DialogCloser& operator=(const DialogCloser&) = delete;

    /// Whether the dialog showed (and was closed) since construction.
    bool seen() const { return seen_; }
    /// The text of a control of the dialog while it showed, by control id.
    std::wstring controlText(int id) const;
    bool controlEnabled(int id) const;

private:
    struct Control {
        int id;
        std::wstring text;
        bool enabled;
    };
    static void CALLBACK onTimer(HWND, UINT, UINT_PTR, DWORD);
    void look();
    std::wstring caption_;
    int pressCommand_;
    UINT_PTR timer_ = 0;
    HWND dialog_ = nullptr;
    DWORD pressedAt_ = 0;
    std::vector<Control> controls_;
    bool seen_ = false;
};

} // namespace zel::conformance
