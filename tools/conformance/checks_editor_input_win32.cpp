// Checklist rows E9 and A12 on Windows: the editor in the hand. A user drives the editor window
// with real input (SendInput: the cursor, the buttons, the wheel and the keyboard, through the
// window's message queue) and the host's key and wheel calls; a screen reader reads and operates
// it through its accessibility object. A recording component handler hears every host edit:
// each action must arrive as begin, performs, end for the right id, on the UI thread, with values
// in 0..1. The menu entries that would start a browser or reach the network (User guide, Check for
// updates, Download) are left to the editor's own tests, which give the view other openers and a
// local update server.
#include "editor_host_win32.h"
#include "editor_user_win32.h"
#include "harness.h"
#include "module.h"

#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cmath>
#include <cwchar>
#include <limits>
#include <memory>

using namespace Steinberg;
using Steinberg::Vst::ParamID;
using namespace zel::conformance;

namespace {

constexpr int viewWidth = 314, viewHeight = 299;
constexpr ParamID bypassId = 0, amountId = 1;
constexpr int reportPreviewId = 9206, reportCopyId = 9205;
// VST 3 virtual key codes and modifiers as a host passes them to onKeyDown and onKeyUp.
constexpr int16 KEY_TAB = 2, KEY_RETURN = 4, KEY_SPACE = 7;
constexpr int16 kShiftKey = 1;

/// An attached editor with a recording component handler, a user and a screen reader at it.
struct EditorAtHand {
    explicit EditorAtHand(Check& c) : check(c)
    {
        std::string error;
        if (!EXPECT(host.handle() != nullptr, "a host window: the editor checks need a display (Xvfb under Wine)") ||
            !EXPECT(editor.open(check.module().factory(), error), error))
            return;
        handler = new ComponentHandler();
        editor.fx.controller->setComponentHandler(handler);
        if (!EXPECT(editor.view->attached(host.handle(), kPlatformTypeHWND) == kResultOk, "attach"))
            return;
        window = editorWindowIn(host);
        pumpMessages(80);
        user = std::make_unique<EditorUser>(window, viewWidth, viewHeight);
        accessible = accessibleOf(window);
        ready = EXPECT(window != nullptr, "the editor window") &&
                EXPECT(accessible != nullptr, "AccessibleObjectFromWindow gives the client object");
    }
    ~EditorAtHand()
    {
        if (accessible != nullptr)
            accessible->Release();
        if (editor.view != nullptr)
            editor.view->removed();
        if (editor.fx.controller != nullptr)
            editor.fx.controller->setComponentHandler(nullptr);
        if (handler != nullptr)
            handler->release();
    }
    EditorAtHand(const EditorAtHand&) = delete;
    EditorAtHand& operator=(const EditorAtHand&) = delete;

    double amount() const { return editor.fx.controller->getParamNormalized(amountId); }
    bool bypassed() const { return editor.fx.controller->getParamNormalized(bypassId) >= 0.5; }
    /// The host sets a parameter (its own automation path) and the editor's tick shows it.
    void hostSets(ParamID id, double value)
    {
        editor.fx.controller->setParamNormalized(id, value);
        pumpMessages(60);
        seen = handler->calls().size();
    }
    /// The host edits heard since the last look; order problems are failures of `what`.
    std::vector<Gesture> newGestures(const std::string& what)
    {
        const std::vector<ComponentHandler::Call> all = handler->calls();
        const std::vector<ComponentHandler::Call> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        std::string problems;
        std::vector<Gesture> gestures = gesturesOf(fresh, ui, problems);
        EXPECT(problems.empty(), what, ": ", problems);
        return gestures;
    }
    /// Exactly one gesture of `id` ending at `value` (within `tolerance`).
    void expectOneGesture(const std::string& what, ParamID id, double value, double tolerance = 0.0)
    {
        const std::vector<Gesture> g = newGestures(what);
        if (EXPECT(g.size() == 1, what, ": ", g.size(), " gestures instead of one") &&
            EXPECT(g[0].id == id && !g[0].values.empty(), what, ": the gesture is for id ", g[0].id, " with ",
                   g[0].values.size(), " values"))
            EXPECT(std::fabs(g[0].values.back() - value) <= tolerance, what, ": the gesture ends at ",
                   g[0].values.back(), " instead of ", value);
    }
    void expectNoGesture(const std::string& what)
    {
        const std::vector<Gesture> g = newGestures(what);
        EXPECT(g.empty(), what, ": ", g.size(), " gestures");
    }
    bool stateHas(long child, long flag)
    {
        const std::optional<long> state = accessibleState(accessible, child);
        return state && (*state & flag) != 0;
    }
    HWND entryBox() const { return FindWindowExW(window, nullptr, L"Edit", nullptr); }

    Check& check;
    HostWindow host{700, 650};
    EditorInstance editor;
    ComponentHandler* handler = nullptr;
    HWND window = nullptr;
    std::unique_ptr<EditorUser> user;
    IAccessible* accessible = nullptr;
    std::thread::id ui = std::this_thread::get_id();
    std::size_t seen = 0;
    bool ready = false;
};

// Places in the editor's spaces.
constexpr double knobX = 133.0, knobY = 129.0;
constexpr double powerX = 217.0, powerY = 167.5;
constexpr double valueTextX = 133.0, valueTextY = 192.0;
constexpr double undoX = 228.0, redoX = 260.0, helpX = 292.0, buttonY = 17.0; // bar px

/// Drags on the knob from its centre by `pixels` screen pixels (negative: up) in steps of
/// `step` pixels, with SendInput, or with `keys` (MK_SHIFT) as posted messages; the button stays
/// down. Returns the scene travel upwards.
double dragKnob(EditorAtHand& at, int pixels, int step, WPARAM keys = 0)
{
    EditorUser& user = *at.user;
    const POINT start = user.sceneToScreen(knobX, knobY);
    user.moveTo(start);
    if (keys != 0)
        user.post(WM_LBUTTONDOWN, start, MK_LBUTTON | keys);
    else
        user.press();
    const int direction = pixels < 0 ? -1 : 1;
    POINT p = start;
    for (int moved = 0; moved != pixels;) {
        const int delta = std::abs(pixels - moved) < step ? pixels - moved : direction * step;
        moved += delta;
        p.y = start.y + moved;
        if (keys != 0)
            user.post(WM_MOUSEMOVE, p, MK_LBUTTON | keys);
        else
            user.moveTo(p);
    }
    return user.sceneYAt(start) - user.sceneYAt(p);
}

/// One thread on a desktop of its own (editor_user_win32.h) that runs the input checks' bodies:
/// the input they send reaches only their windows, whatever else runs in the Wine prefix.
/// (A thread moves to another desktop once, before it has windows, so it is kept for them all.)
class DesktopWorker {
public:
    static DesktopWorker& instance()
    {
        static DesktopWorker worker;
        return worker;
    }
    /// Runs `task` there and waits for it; false when the thread could not enter its desktop.
    bool run(const std::function<void()>& task)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!entered_)
            return false;
        task_ = &task;
        changed_.notify_all();
        changed_.wait(lock, [&] { return task_ == nullptr; });
        return true;
    }
    ~DesktopWorker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    DesktopWorker()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        thread_ = std::thread([this] { loop(); });
        changed_.wait(lock, [&] { return started_; });
    }
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = enterPrivateDesktop();
        started_ = true;
        changed_.notify_all();
        while (true) {
            changed_.wait(lock, [&] { return stopping_ || task_ != nullptr; });
            if (task_ == nullptr)
                return;
            lock.unlock();
            (*task_)();
            lock.lock();
            task_ = nullptr;
            changed_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()>* task_ = nullptr;
    bool started_ = false, entered_ = false, stopping_ = false;
    std::thread thread_;
};

template <typename Body>
void onPrivateDesktop(Check& check, Body body)
{
    const std::function<void()> task = [&] { body(); };
    EXPECT(DesktopWorker::instance().run(task), "a desktop of our own for the input");
}

void pointerInput(Check& check);
void keyInput(Check& check);
void menuInput(Check& check);
void screenReader(Check& check);

} // namespace

VEXLO_CHECK(861, "E9-pointer", "real pointer input: drag, fine drag, wheel, Ctrl and double-click reset, the value box")
{
    onPrivateDesktop(check, [&] { pointerInput(check); });
}

VEXLO_CHECK(862, "E9-keys", "keys: Tab order, arrows, Home, End, Enter, Space on power and Undo, the host's keys")
{
    onPrivateDesktop(check, [&] { keyInput(check); });
}

VEXLO_CHECK(863, "E9-menu", "the help menu opened, walked with the keys and closed; the report dialog from it")
{
    onPrivateDesktop(check, [&] { menuInput(check); });
}

VEXLO_CHECK(864, "E9-accessibility", "a screen reader reads and operates every child; hostile calls get error codes")
{
    onPrivateDesktop(check, [&] { screenReader(check); });
}

namespace {

void pointerInput(Check& check)
{
    ComApartment com;
    EditorAtHand at(check);
    if (!at.ready)
        return;
    EditorUser& user = *at.user;

    // Esc during a drag: the amount returns to where the drag began; nothing is recorded (Undo
    // stays unavailable on this fresh editor).
    dragKnob(at, -36, 6);
    EXPECT(at.amount() > 0.6, "the drag moved the knob to ", at.amount());
    user.tap(VK_ESCAPE);
    user.release();
    EXPECT(at.amount() == 0.5, "Esc returns the drag to 0.5, got ", at.amount());
    at.expectOneGesture("Esc during a drag", amountId, 0.5);
    EXPECT(at.stateHas(3, STATE_SYSTEM_UNAVAILABLE), "a cancelled drag leaves no undo entry");

    // A press and release, and a move inside the 2-unit dead zone, change and tell nothing.
    dragKnob(at, -2, 1);
    user.release();
    EXPECT(at.amount() == 0.5, "a press without a drag moved the knob to ", at.amount());
    at.expectNoGesture("a press inside the dead zone");

    // 90 scene units up from 0.5: the top (the first step past the dead zone carries the whole
    // travel from the press point).
    const double travel = dragKnob(at, -108, 9); // 108 px are 90.07 scene units at this size
    user.release();
    EXPECT(travel > 90.0 && travel < 90.2, "a drag of 108 px is ", travel, " scene units");
    EXPECT(at.amount() == 1.0, "a drag of 90 units up from 0.5 ends at ", at.amount());
    at.expectOneGesture("a drag to the top", amountId, 1.0);
    EXPECT(accessibleValue(at.accessible, 1) == L"+100", "the knob reads +100");
    EXPECT(!at.stateHas(3, STATE_SYSTEM_UNAVAILABLE), "the drag left an undo entry");

    // With Shift the same travel gives a tenth: 0.55.
    at.hostSets(amountId, 0.5);
    const double fineTravel = dragKnob(at, -108, 9, MK_SHIFT);
    user.post(WM_LBUTTONUP, user.sceneToScreen(knobX, knobY - 90.0), MK_SHIFT);
    EXPECT(std::fabs(at.amount() - (0.5 + fineTravel / 1800.0)) < 1e-9 && std::fabs(at.amount() - 0.55) < 1e-3,
           "a Shift drag of ", fineTravel, " units ends at ", at.amount());
    at.expectOneGesture("a Shift drag", amountId, at.amount());

    // One wheel notch, with and without Shift, over the knob; none over the switch or the bar.
    at.hostSets(amountId, 0.5);
    user.moveTo(user.sceneToScreen(knobX, knobY));
    user.wheel(WHEEL_DELTA);
    EXPECT(std::fabs(at.amount() - 0.51) < 1e-12, "one notch up gives 0.51, got ", at.amount());
    EXPECT(accessibleValue(at.accessible, 1) == L"+2", "the value text reads +2");
    at.expectOneGesture("a wheel notch", amountId, 0.51, 1e-12);
    at.hostSets(amountId, 0.5);
    user.postWheel(user.sceneToScreen(knobX, knobY), WHEEL_DELTA, MK_SHIFT);
    EXPECT(std::fabs(at.amount() - 0.501) < 1e-12, "a Shift notch gives 0.501, got ", at.amount());
    EXPECT(accessibleValue(at.accessible, 1) == L"+0.2", "the value text reads +0.2");
    at.expectOneGesture("a Shift wheel notch", amountId, 0.501, 1e-12);
    for (const POINT elsewhere : {user.sceneToScreen(powerX, powerY), user.barToScreen(150.0, buttonY)}) {
        user.moveTo(elsewhere);
        user.wheel(-WHEEL_DELTA);
    }
    EXPECT(std::fabs(at.amount() - 0.501) < 1e-12, "the wheel off the knob moved it");
    at.expectNoGesture("the wheel off the knob");

    // Ctrl+click and a double click on the knob reset it to Auto.
    at.hostSets(amountId, 0.7);
    user.post(WM_LBUTTONDOWN, user.sceneToScreen(knobX, knobY), MK_LBUTTON | MK_CONTROL);
    user.post(WM_LBUTTONUP, user.sceneToScreen(knobX, knobY), MK_CONTROL);
    EXPECT(at.amount() == 0.5, "Ctrl+click resets to 0.5, got ", at.amount());
    at.expectOneGesture("Ctrl+click", amountId, 0.5);
    at.hostSets(amountId, 0.7);
    user.doubleClick(user.sceneToScreen(knobX + 20.0, knobY - 10.0));
    EXPECT(at.amount() == 0.5, "a double click resets to 0.5, got ", at.amount());
    at.expectOneGesture("a double click on the knob", amountId, 0.5);
    user.doubleClick(user.sceneToScreen(knobX, knobY));
    at.expectNoGesture("a double click at Auto");

    // A double click on the value text opens the box; typing 50 and Enter sets +50.
    user.doubleClick(user.sceneToScreen(valueTextX, valueTextY));
    const HWND box = at.entryBox();
    if (EXPECT(box != nullptr && IsWindowVisible(box), "a double click on the value text opens the entry box")) {
        EXPECT(GetFocus() == box, "the box has the keyboard focus");
        user.tap('5');
        user.tap('0');
        user.tap(VK_RETURN);
        EXPECT(!IsWindow(box), "Enter closes the box");
        EXPECT(at.amount() == 0.75, "typing 50 sets 0.75, got ", at.amount());
        at.expectOneGesture("typing 50", amountId, 0.75);
        EXPECT(GetFocus() == at.window, "the focus is back on the editor");
    }

    // The power switch: a click toggles (a screen reader hears the focus move to it and its
    // pressed state change); a press dragged off it and released does not.
    {
        WinEventRecorder events(at.window);
        user.click(user.sceneToScreen(powerX, powerY));
        const auto clickEvents = events.take();
        EXPECT(WinEventRecorder::count(clickEvents, EVENT_OBJECT_FOCUS, 2) == 1 &&
                   WinEventRecorder::count(clickEvents, EVENT_OBJECT_STATECHANGE, 2) >= 2,
               "a click on power: a focus event and state-change events for child 2");
    }
    EXPECT(at.bypassed(), "a click on the power switch bypasses");
    at.expectOneGesture("a click on power", bypassId, 1.0);
    user.moveTo(user.sceneToScreen(powerX, powerY));
    user.press();
    EXPECT(at.stateHas(2, STATE_SYSTEM_PRESSED), "the pressed switch reads pressed");
    user.moveTo(user.sceneToScreen(powerX - 40.0, powerY));
    EXPECT(!at.stateHas(2, STATE_SYSTEM_PRESSED), "off the switch it no longer reads pressed");
    user.release();
    EXPECT(at.bypassed(), "a press released off the switch toggled it");
    at.expectNoGesture("a power press released outside");

    // Undo and Redo: released outside the button nothing happens; inside it steps once.
    const double beforeUndo = at.bypassed() ? 1.0 : 0.0;
    auto pressButton = [&](double x, double releaseY) {
        user.moveTo(user.barToScreen(x, buttonY));
        user.press();
        user.moveTo(user.barToScreen(x, releaseY));
        user.release();
    };
    pressButton(undoX, 60.0);
    EXPECT((at.bypassed() ? 1.0 : 0.0) == beforeUndo, "Undo released outside did something");
    at.expectNoGesture("Undo released outside");
    pressButton(undoX, buttonY + 5.0);
    EXPECT(!at.bypassed(), "Undo released inside undoes the power toggle");
    at.expectOneGesture("Undo", bypassId, 0.0);
    pressButton(redoX, 60.0);
    at.expectNoGesture("Redo released outside");
    EXPECT(!at.bypassed(), "Redo released outside did something");
    pressButton(redoX, buttonY);
    EXPECT(at.bypassed(), "Redo released inside redoes it");
    at.expectOneGesture("Redo", bypassId, 1.0);
    pressButton(undoX, buttonY);
    pressButton(undoX, buttonY); // the typed value
    EXPECT(!at.bypassed() && at.amount() == 0.5, "two undos give power on and 0.5, got ", at.amount());
    at.newGestures("two undos");

    // What the window shows is what an editor opened on these values shows.
    at.hostSets(amountId, 0.8);
    user.moveTo(user.sceneToScreen(20.0, 210.0)); // nothing under the pointer is highlighted
    user.settle(120);
    const Picture shown = printWindow(at.window, viewWidth, viewHeight);
    HostWindow otherHost(700, 650);
    EditorInstance other;
    std::string error;
    if (EXPECT(other.open(check.module().factory(), error), error)) {
        other.fx.controller->setParamNormalized(amountId, 0.8);
        other.view->attached(otherHost.handle(), kPlatformTypeHWND);
        pumpMessages(150);
        const Picture expected = printWindow(editorWindowIn(otherHost), viewWidth, viewHeight);
        const PictureDifference d = comparePictures(shown, expected);
        EXPECT(withinScreenshotTolerance(d),
               "the edited editor differs from one opened at 0.8: ", d.fractionOff * 100.0, " % of pixels off");
        other.view->removed();
    }
}

void keyInput(Check& check)
{
    ComApartment com;
    {
        // The host's keys from no focus: Tab goes to the knob, Shift+Tab to Redo.
        EditorAtHand fresh(check);
        if (!fresh.ready)
            return;
        EXPECT(fresh.editor.view->onKeyDown(0, KEY_TAB, 0) == kResultOk, "the host's Tab");
        EXPECT(accessibleFocus(fresh.accessible) == 1L, "Tab from no focus reaches the knob");
    }
    {
        EditorAtHand fresh(check);
        if (!fresh.ready)
            return;
        EXPECT(fresh.editor.view->onKeyDown(0, KEY_TAB, kShiftKey) == kResultOk, "the host's Shift+Tab");
        EXPECT(accessibleFocus(fresh.accessible) == 4L, "Shift+Tab from no focus reaches Redo");
        EXPECT(fresh.editor.view->onKeyDown(u'a', 0, 0) == kResultFalse, "a letter is not the view's");
    }

    EditorAtHand at(check);
    if (!at.ready)
        return;
    EditorUser& user = *at.user;
    WinEventRecorder events(at.window);
    at.editor.view->onFocus(true); // the host gives the editor the keyboard focus
    EXPECT(accessibleFocus(at.accessible) == 1L, "the knob has the focus first");
    for (long expected : {2L, 3L, 4L, 1L}) {
        user.tap(VK_TAB);
        EXPECT(accessibleFocus(at.accessible) == expected, "Tab gives focus to ", expected);
    }
    const auto tabEvents = events.take();
    for (long child : {1L, 2L, 3L, 4L})
        EXPECT(WinEventRecorder::count(tabEvents, EVENT_OBJECT_FOCUS, child) == 1, "one focus event for child ", child);
    user.keyDown(VK_SHIFT);
    user.tap(VK_TAB);
    user.keyUp(VK_SHIFT);
    EXPECT(accessibleFocus(at.accessible) == 4L, "Shift+Tab goes back to Redo");
    user.tap(VK_TAB); // the knob

    // The focused knob's keys, each one gesture.
    struct KeyCase {
        WORD key;
        bool shift;
        double after;
    };
    const KeyCase keys[] = {
        {VK_UP, false, 0.51}, {VK_RIGHT, true, 0.511}, {VK_DOWN, false, 0.501},
        {VK_LEFT, true, 0.5}, {VK_END, false, 1.0},    {VK_HOME, false, 0.0},
    };
    for (const KeyCase& k : keys) {
        if (k.shift)
            user.keyDown(VK_SHIFT);
        user.tap(k.key);
        if (k.shift)
            user.keyUp(VK_SHIFT);
        EXPECT(std::fabs(at.amount() - k.after) < 1e-12, "key ", k.key, " gives ", at.amount(), " instead of ",
               k.after);
        at.expectOneGesture(describe("key ", k.key), amountId, k.after, 1e-12);
    }
    EXPECT(at.editor.view->onWheel(1.0f) == kResultOk && std::fabs(at.amount() - 0.01) < 1e-12,
           "the host's wheel turns the focused knob, got ", at.amount());
    at.expectOneGesture("the host's wheel", amountId, 0.01, 1e-12);
    EXPECT(at.editor.view->onWheel(std::numeric_limits<float>::quiet_NaN()) == kResultFalse, "a NaN wheel distance");

    // Enter opens the box on the focused knob; Esc closes it without committing.
    user.tap(VK_RETURN);
    const HWND box = at.entryBox();
    if (EXPECT(box != nullptr && GetFocus() == box, "Enter on the knob opens the entry box")) {
        VARIANT focus;
        VariantInit(&focus);
        EXPECT(at.accessible->get_accFocus(&focus) == S_OK && focus.vt == VT_DISPATCH,
               "the box's own object has the focus");
        VariantClear(&focus);
        EXPECT(at.editor.view->onWheel(1.0f) == kResultFalse, "no host wheel while the box is open");
        user.tap('9');
        user.tap(VK_ESCAPE);
        EXPECT(!IsWindow(box) && std::fabs(at.amount() - 0.01) < 1e-12, "Esc discards the typed 9");
        at.expectNoGesture("Esc in the box");
    }

    // Space on the power switch toggles on release, not on press; Esc before release cancels.
    user.tap(VK_TAB);
    EXPECT(at.editor.view->onWheel(1.0f) == kResultFalse, "the host's wheel does nothing on power");
    events.take();
    user.keyDown(VK_SPACE);
    EXPECT(at.stateHas(2, STATE_SYSTEM_PRESSED) && !at.bypassed(), "Space held: pressed, not yet toggled");
    user.keyUp(VK_SPACE);
    EXPECT(at.bypassed() && !at.stateHas(2, STATE_SYSTEM_PRESSED), "released: toggled");
    at.expectOneGesture("Space on power", bypassId, 1.0);
    const auto pressEvents = events.take();
    EXPECT(WinEventRecorder::count(pressEvents, EVENT_OBJECT_STATECHANGE, 2) >= 2,
           "state-change events for the press and the release");
    user.keyDown(VK_RETURN);
    user.tap(VK_ESCAPE);
    user.keyUp(VK_RETURN);
    EXPECT(at.bypassed(), "Esc cancelled the Enter press");
    at.expectNoGesture("Enter cancelled with Esc");
    EXPECT(!at.stateHas(2, STATE_SYSTEM_CHECKED), "bypassed: power is not checked");

    // The host's Space on power (onKeyDown and onKeyUp only), and Undo and Redo by keys.
    EXPECT(at.editor.view->onKeyDown(u' ', KEY_SPACE, 0) == kResultOk && at.bypassed(), "the host's Space down");
    EXPECT(at.editor.view->onKeyUp(u' ', KEY_SPACE, 0) == kResultOk && !at.bypassed(), "the host's Space up toggles");
    at.expectOneGesture("the host's Space", bypassId, 0.0);
    user.tap(VK_TAB); // Undo
    user.keyDown(VK_SPACE);
    EXPECT(!at.bypassed(), "Undo steps on release, not on press");
    user.keyUp(VK_SPACE);
    EXPECT(at.bypassed(), "Space on Undo undoes the host's toggle");
    at.expectOneGesture("Space on Undo", bypassId, 1.0);
    user.tap(VK_TAB); // Redo
    EXPECT(at.editor.view->onKeyDown(0, KEY_RETURN, 0) == kResultOk, "the host's Enter on Redo");
    EXPECT(at.editor.view->onKeyUp(0, KEY_RETURN, 0) == kResultOk && !at.bypassed(),
           "the host's Enter released completes the Redo press");
    at.expectOneGesture("the host's Enter on Redo", bypassId, 0.0);

    // The keys the view asks the dialog manager for.
    MSG pending{};
    pending.message = WM_KEYDOWN;
    for (WPARAM key : {static_cast<WPARAM>(VK_TAB), static_cast<WPARAM>(VK_LEFT), static_cast<WPARAM>(VK_ESCAPE)}) {
        pending.wParam = key;
        EXPECT(SendMessageW(at.window, WM_GETDLGCODE, key, reinterpret_cast<LPARAM>(&pending)) == 7,
               "WM_GETDLGCODE for key ", key);
    }
    pending.wParam = 'A';
    EXPECT(SendMessageW(at.window, WM_GETDLGCODE, 'A', reinterpret_cast<LPARAM>(&pending)) == 0, "WM_GETDLGCODE A");
}

void menuInput(Check& check)
{
    ComApartment com;
    EditorAtHand at(check);
    if (!at.ready)
        return;
    EditorUser& user = *at.user;
    WinEventRecorder events(at.window);
    user.click(user.sceneToScreen(knobX, knobY)); // the editor takes the keyboard focus
    at.expectNoGesture("a click on the knob");
    const POINT help = user.barToScreen(helpX, buttonY);

    user.click(help);
    EXPECT(accessibleChildCount(at.accessible) == 8, "the open menu adds its entries: 8 children");
    EXPECT(WinEventRecorder::count(events.take(), EVENT_OBJECT_REORDER, CHILDID_SELF) == 1,
           "opening the menu raises one reorder event");
    EXPECT(accessibleFocus(at.accessible) == 6L, "the menu opens on User guide");
    for (long expected : {7L, 8L, 6L}) {
        user.tap(VK_DOWN);
        EXPECT(accessibleFocus(at.accessible) == expected, "Down to ", expected);
    }
    user.tap(VK_UP);
    EXPECT(accessibleFocus(at.accessible) == 8L, "Up from User guide wraps to Check for updates");
    user.tap(VK_TAB);
    EXPECT(accessibleFocus(at.accessible) == 6L, "Tab wraps to User guide");
    const auto walk = events.take();
    EXPECT(WinEventRecorder::count(walk, EVENT_OBJECT_FOCUS, 8) == 2 &&
               WinEventRecorder::count(walk, EVENT_OBJECT_FOCUS, 6) == 2,
           "focus events follow the walk");
    for (WORD other : {static_cast<WORD>(VK_LEFT), static_cast<WORD>(VK_RIGHT), static_cast<WORD>('A')})
        user.tap(other);
    EXPECT(accessibleFocus(at.accessible) == 6L && accessibleChildCount(at.accessible) == 8,
           "Left, Right and letters do nothing in the menu");
    user.tap(VK_ESCAPE);
    EXPECT(accessibleChildCount(at.accessible) == 5, "Esc closes the menu");
    EXPECT(WinEventRecorder::count(events.take(), EVENT_OBJECT_REORDER, CHILDID_SELF) == 1,
           "closing it raises a reorder event");

    // Clicks: Help twice, the version line, the scene and Undo's place all close it.
    at.hostSets(amountId, 0.6);
    user.moveTo(user.sceneToScreen(knobX, knobY));
    user.wheel(WHEEL_DELTA); // an undo entry (0.6 -> 0.61) to show that Undo is not hit under the menu
    at.newGestures("a wheel notch");
    const double before = at.amount();
    // (The knob's centre lies under the menu's update section; the scene below the menu is the
    // knob's lower rim.)
    const POINT closers[] = {help, user.barToScreen(150.0, 80.0), user.sceneToScreen(knobX, 172.0),
                             user.barToScreen(undoX, buttonY)};
    for (const POINT closer : closers) {
        user.click(help);
        EXPECT(accessibleChildCount(at.accessible) == 8, "Help opens the menu");
        user.click(closer);
        EXPECT(accessibleChildCount(at.accessible) == 5, "the click at ", closer.x, ", ", closer.y, " closes the menu");
    }
    EXPECT(at.amount() == before, "a click under the open menu reached the scene or Undo");
    at.expectNoGesture("clicks under the open menu");
    user.click(help);
    user.moveTo(user.sceneToScreen(knobX, knobY));
    user.wheel(WHEEL_DELTA);
    EXPECT(at.amount() == before, "the wheel turned the knob under the menu");
    user.tap(VK_ESCAPE);

    // The report dialog: from the menu by keys, by a click on its entry, and with F1.
    auto expectDialog = [&](const std::string& how, auto open) {
        DialogCloser closer(L"Report an issue");
        open();
        if (!EXPECT(closer.seen(), how, " opens the report dialog"))
            return;
        EXPECT(closer.controlText(reportPreviewId) == L"Plugin: ZEL Vexlo\r\nVersion: 2.0.0\r\nFormat: VST3", how,
               ": the preview reads the product, version and format");
        EXPECT(!closer.controlEnabled(reportCopyId), how, ": Copy details waits for the consent");
        user.settle(60);
        EXPECT(accessibleChildCount(at.accessible) == 5, how, ": the menu is closed afterwards");
    };
    expectDialog("Down and Enter on Report an issue", [&] {
        user.click(help);
        user.tap(VK_DOWN);
        user.tap(VK_RETURN);
    });
    expectDialog("a click on Report an issue", [&] {
        user.click(help);
        user.click(user.barToScreen(150.0, 150.0));
    });
    expectDialog("F1", [&] { user.tap(VK_F1); });
}

void screenReader(Check& check)
{
    ComApartment com;
    EditorAtHand at(check);
    if (!at.ready)
        return;
    IAccessible* a = at.accessible;
    EditorUser& user = *at.user;

    // The children with the menu closed.
    EXPECT(accessibleChildCount(a) == 5, "5 children with the menu closed");
    const wchar_t* names[] = {L"Vexlo", L"Vexlo", L"Power", L"Undo", L"Redo", L"Help"};
    const long roles[] = {ROLE_SYSTEM_PANE,       ROLE_SYSTEM_SLIDER,     ROLE_SYSTEM_CHECKBUTTON,
                          ROLE_SYSTEM_PUSHBUTTON, ROLE_SYSTEM_PUSHBUTTON, ROLE_SYSTEM_PUSHBUTTON};
    const wchar_t* actions[] = {L"", L"Edit signed amount", L"Toggle power", L"Undo", L"Redo", L"Press"};
    for (long id = 0; id <= 5; ++id) {
        EXPECT(accessibleName(a, id) == names[id], "the name of child ", id);
        EXPECT(accessibleRole(a, id) == roles[id], "the role of child ", id);
        HRESULT result = E_FAIL;
        EXPECT(accessibleAction(a, id, &result) == actions[id] && result == (id == 0 ? S_FALSE : S_OK),
               "the default action of child ", id);
    }
    EXPECT(accessibleValue(a, 1) == L"Auto" && accessibleValue(a, 2) == L"On", "the knob and power values");
    HRESULT result = E_FAIL;
    EXPECT(accessibleValue(a, 3, &result).empty() && result == S_FALSE, "Undo has no value");
    EXPECT(at.stateHas(3, STATE_SYSTEM_UNAVAILABLE) && at.stateHas(4, STATE_SYSTEM_UNAVAILABLE),
           "Undo and Redo are unavailable with an empty history");
    EXPECT(at.stateHas(2, STATE_SYSTEM_CHECKED) && at.stateHas(2, STATE_SYSTEM_FOCUSABLE), "power on is checked");
    EXPECT(accessibleState(a, 0) == 0L, "the view itself has no state bits while its window lives");

    // Locations: each child's rectangle on the screen, rounded.
    struct Place {
        long id;
        double left, top, width, height; // client px at 314 x 299
    };
    const double sceneX = 314.0 / 262.0, sceneY = 265.0 / 221.0;
    const Place places[] = {
        {0, 0, 0, 314, 299},
        {1, 73 * sceneX, 34 + 69 * sceneY, 120 * sceneX, 135 * sceneY},
        {2, 194 * sceneX, 34 + 151 * sceneY, 46 * sceneX, 46 * sceneY},
        {3, 214, 4, 28, 26},
        {4, 246, 4, 28, 26},
        {5, 278, 4, 28, 26},
    };
    POINT origin{0, 0};
    ClientToScreen(at.window, &origin);
    for (const Place& p : places) {
        long left = 0, top = 0, width = 0, height = 0;
        EXPECT(a->accLocation(&left, &top, &width, &height, childVariant(p.id)) == S_OK &&
                   left == origin.x + std::lround(p.left) && top == origin.y + std::lround(p.top) &&
                   width == std::lround(p.width) && height == std::lround(p.height),
               "the location of child ", p.id, ": ", left, ", ", top, ", ", width, " x ", height);
    }
    // Hit tests: power gives 2, empty bar space 0, the knob 1, Help's top rows 5, outside S_FALSE.
    EXPECT(accessibleHitTest(a, user.sceneToScreen(powerX, powerY)) == 2L, "hit test on the power switch");
    EXPECT(accessibleHitTest(a, user.barToScreen(150.0, buttonY)) == 0L, "hit test on empty bar space");
    EXPECT(accessibleHitTest(a, user.sceneToScreen(knobX, knobY)) == 1L, "hit test on the knob");
    EXPECT(accessibleHitTest(a, user.barToScreen(helpX, 5.0)) == 5L, "hit test on Help's top rows");
    VARIANT hit;
    VariantInit(&hit);
    EXPECT(a->accHitTest(origin.x - 5, origin.y + 100, &hit) == S_FALSE && hit.vt == VT_EMPTY,
           "left of the view is outside");
    // Navigation.
    struct Step {
        long direction, from;
        std::optional<long> to;
    };
    const Step steps[] = {
        {NAVDIR_FIRSTCHILD, 0, 1}, {NAVDIR_LASTCHILD, 0, 5},       {NAVDIR_NEXT, 0, 1},
        {NAVDIR_NEXT, 3, 4},       {NAVDIR_NEXT, 5, std::nullopt}, {NAVDIR_PREVIOUS, 1, std::nullopt},
        {NAVDIR_PREVIOUS, 3, 2},   {NAVDIR_UP, 3, std::nullopt},   {NAVDIR_FIRSTCHILD, 2, std::nullopt},
    };
    for (const Step& s : steps) {
        VARIANT end;
        VariantInit(&end);
        const HRESULT r = a->accNavigate(s.direction, childVariant(s.from), &end);
        EXPECT(s.to ? (r == S_OK && end.vt == VT_I4 && end.lVal == *s.to) : (r == S_FALSE && end.vt == VT_EMPTY),
               "navigate ", s.direction, " from ", s.from);
    }

    // Operating the children.
    EXPECT(a->accSelect(SELFLAG_TAKEFOCUS, childVariant(2)) == S_OK && accessibleFocus(a) == 2L,
           "selecting power gives it the focus");
    EXPECT(a->accSelect(SELFLAG_TAKESELECTION, childVariant(2)) == S_FALSE, "a selection without the focus flag");
    EXPECT(a->accDoDefaultAction(childVariant(2)) == S_OK && at.bypassed(), "the default action toggles power");
    at.expectOneGesture("power by accessibility", bypassId, 1.0);
    EXPECT(!at.stateHas(2, STATE_SYSTEM_CHECKED) && !at.stateHas(3, STATE_SYSTEM_UNAVAILABLE),
           "bypassed power is not checked; Undo is available");
    EXPECT(a->accDoDefaultAction(childVariant(3)) == S_OK && !at.bypassed(), "Undo's default action");
    at.expectOneGesture("Undo by accessibility", bypassId, 0.0);
    EXPECT(a->accDoDefaultAction(childVariant(4)) == S_OK && at.bypassed(), "Redo's default action");
    at.expectOneGesture("Redo by accessibility", bypassId, 1.0);
    EXPECT(a->accDoDefaultAction(childVariant(0)) == S_FALSE, "the view has no default action");

    BSTR typed = SysAllocString(L"  +50 %  ");
    EXPECT(a->put_accValue(childVariant(1), typed) == S_OK && at.amount() == 0.75, "typing +50 % gives 0.75");
    SysFreeString(typed);
    at.expectOneGesture("a typed value", amountId, 0.75);
    EXPECT(a->accDoDefaultAction(childVariant(3)) == S_OK && at.amount() == 0.5, "one undo entry for the typed value");
    at.newGestures("its undo");
    for (const wchar_t* text : {L"AuTo", L"abc", L"", L"+-5", L"nan", L"1,5"}) {
        BSTR value = SysAllocString(text);
        const HRESULT r = a->put_accValue(childVariant(1), value);
        SysFreeString(value);
        EXPECT(r == (std::wstring(text) == L"AuTo" ? S_OK : E_INVALIDARG), "put_accValue '",
               std::string(text, text + std::wcslen(text)), "' gave ", r);
    }
    at.newGestures("typed values");

    EXPECT(a->accDoDefaultAction(childVariant(1)) == S_OK && at.entryBox() != nullptr,
           "the knob's default action opens the entry box");
    user.tap(VK_ESCAPE);
    EXPECT(a->accDoDefaultAction(childVariant(5)) == S_OK && accessibleChildCount(a) == 8, "Help opens the menu");
    EXPECT(accessibleName(a, 8) == L"Check for updates" && accessibleName(a, 7) == L"Report an issue" &&
               accessibleRole(a, 6) == ROLE_SYSTEM_MENUITEM,
           "the menu's entries");
    EXPECT(a->accSelect(SELFLAG_TAKEFOCUS, childVariant(7)) == S_OK && accessibleFocus(a) == 7L,
           "selecting a menu entry focuses it");
    EXPECT(a->accSelect(SELFLAG_TAKEFOCUS, childVariant(9)) == E_INVALIDARG, "no result line with the status idle");
    {
        DialogCloser closer(L"Report an issue");
        EXPECT(a->accDoDefaultAction(childVariant(7)) == S_OK, "Report an issue's default action");
        EXPECT(closer.seen(), "the report dialog opened");
    }
    EXPECT(accessibleChildCount(a) == 5, "the menu closed for the dialog");
    EXPECT(a->accDoDefaultAction(childVariant(5)) == S_OK && a->accDoDefaultAction(childVariant(5)) == S_OK &&
               accessibleChildCount(a) == 5,
           "Help twice closes the menu again");

    // Hostile calls: bad ids, wrong variant types, null out-pointers.
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"1");
    VARIANT empty;
    VariantInit(&empty);
    std::vector<VARIANT> badIds = {childVariant(-1),
                                   childVariant(6),
                                   childVariant(11),
                                   childVariant(LONG_MAX),
                                   childVariant(LONG_MIN),
                                   text,
                                   empty};
    for (const VARIANT& id : badIds) {
        BSTR out = nullptr;
        VARIANT v;
        VariantInit(&v);
        long l = 0, t = 0, w = 0, h = 0;
        const std::string which = id.vt == VT_I4 ? describe("id ", id.lVal) : describe("variant type ", id.vt);
        EXPECT(a->get_accName(id, &out) == E_INVALIDARG && out == nullptr, "name of ", which);
        EXPECT(a->get_accValue(id, &out) == E_INVALIDARG, "value of ", which);
        EXPECT(a->get_accRole(id, &v) == E_INVALIDARG && v.vt == VT_EMPTY, "role of ", which);
        EXPECT(a->get_accState(id, &v) == E_INVALIDARG, "state of ", which);
        EXPECT(a->accLocation(&l, &t, &w, &h, id) == E_INVALIDARG, "location of ", which);
        EXPECT(a->get_accDefaultAction(id, &out) == S_FALSE && out == nullptr, "default action of ", which);
        EXPECT(a->accDoDefaultAction(id) == S_FALSE, "doing the default action of ", which);
        EXPECT(a->accSelect(SELFLAG_TAKEFOCUS, id) == E_INVALIDARG, "selecting ", which);
        EXPECT(a->put_accValue(id, nullptr) == E_INVALIDARG, "typing into ", which);
        VARIANT end;
        VariantInit(&end);
        EXPECT(a->accNavigate(NAVDIR_NEXT, id, &end) == S_FALSE, "navigating from ", which);
    }
    VariantClear(&text);
    const VARIANT one = childVariant(1);
    long l = 0;
    EXPECT(a->get_accName(one, nullptr) == E_POINTER && a->get_accValue(one, nullptr) == E_POINTER &&
               a->get_accRole(one, nullptr) == E_POINTER && a->get_accState(childVariant(99), nullptr) == E_POINTER &&
               a->get_accDefaultAction(one, nullptr) == E_POINTER && a->get_accFocus(nullptr) == E_POINTER &&
               a->get_accSelection(nullptr) == E_POINTER && a->get_accChildCount(nullptr) == E_POINTER &&
               a->get_accParent(nullptr) == E_POINTER && a->get_accChild(one, nullptr) == E_POINTER &&
               a->get_accDescription(one, nullptr) == E_POINTER && a->get_accHelp(one, nullptr) == E_POINTER &&
               a->get_accKeyboardShortcut(one, nullptr) == E_POINTER && a->accHitTest(0, 0, nullptr) == E_POINTER &&
               a->accNavigate(NAVDIR_NEXT, one, nullptr) == E_POINTER &&
               a->accLocation(&l, nullptr, &l, &l, one) == E_POINTER &&
               a->get_accHelpTopic(nullptr, one, &l) == E_POINTER,
           "every null out-pointer gives E_POINTER");
    EXPECT(accessibleName(a, 6, &result).empty() && result == E_INVALIDARG, "no User guide with the menu closed");
    IDispatch* parent = reinterpret_cast<IDispatch*>(1);
    EXPECT(a->get_accParent(&parent) == S_FALSE && parent == nullptr, "no parent object");
    BSTR file = reinterpret_cast<BSTR>(1);
    long topic = 0;
    EXPECT(a->get_accHelpTopic(&file, one, &topic) == S_FALSE && file == nullptr && topic == -1, "no help topic");
    EXPECT(a->put_accName(one, nullptr) == E_NOTIMPL, "names cannot be set");
    void* other = reinterpret_cast<void*>(1);
    EXPECT(a->QueryInterface(__uuidof(IEnumVARIANT), &other) == E_NOINTERFACE && other == nullptr, "no IEnumVARIANT");
    EXPECT(a->QueryInterface(__uuidof(IDispatch), nullptr) == E_POINTER, "QueryInterface into null");
    UINT infos = 9;
    DISPID dispid = 0;
    LPOLESTR member = const_cast<LPOLESTR>(L"accName");
    EXPECT(a->GetTypeInfoCount(&infos) == S_OK && infos == 0 &&
               a->GetIDsOfNames(IID_NULL, &member, 1, 0, &dispid) == DISP_E_UNKNOWNNAME &&
               a->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr) == DISP_E_MEMBERNOTFOUND,
           "IDispatch offers nothing");

    // After the host removed the view, and after it released the view and the effect: the
    // object answers from the last state, and what needs the window says it is gone.
    at.editor.view->removed();
    for (int stage = 0; stage < 2; ++stage) {
        const std::string when = stage == 0 ? "after removal" : "after the host released everything";
        long left = 0, top = 0, width = 0, height = 0;
        VARIANT v;
        VariantInit(&v);
        EXPECT(a->accLocation(&left, &top, &width, &height, childVariant(2)) == S_FALSE, when, ": location");
        EXPECT(a->accHitTest(origin.x + 10, origin.y + 10, &v) == S_FALSE, when, ": hit test");
        EXPECT(at.stateHas(2, STATE_SYSTEM_UNAVAILABLE) && at.stateHas(0, STATE_SYSTEM_UNAVAILABLE), when,
               ": unavailable");
        EXPECT(a->accDoDefaultAction(childVariant(2)) == S_FALSE, when, ": default action");
        BSTR value = SysAllocString(L"10");
        EXPECT(a->put_accValue(childVariant(1), value) == E_INVALIDARG, when, ": typing a value");
        SysFreeString(value);
        EXPECT(a->accSelect(SELFLAG_TAKEFOCUS, childVariant(1)) == E_INVALIDARG, when, ": selecting");
        EXPECT(accessibleChildCount(a) == 5 && accessibleName(a, 2) == L"Power", when, ": names and children");
        VARIANT focus;
        VariantInit(&focus);
        EXPECT(a->get_accFocus(&focus) == S_OK && focus.vt == VT_EMPTY, when, ": no focus");
        if (stage == 0) {
            at.editor.fx.controller->setComponentHandler(nullptr);
            at.editor.close(); // the accessibility object still holds the view, the view the effect
        }
    }
    at.expectNoGesture("calls after removal");
    EXPECT(a->Release() == 0, "the client held the last reference");
    at.accessible = nullptr;
}

} // namespace
