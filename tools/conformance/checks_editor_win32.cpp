// Checklist rows 6.8 (E2-E10) and 6.7 H7 on Windows: the editor in a real top-level window of
// ours, with a message loop, plug frames that do and do not apply resize requests, screenshots
// through WM_PRINT compared with reference pictures, and GDI and USER object counts over
// attach/remove cycles.
#include "editor_host_win32.h"
#include "harness.h"
#include "host_objects.h"
#include "module.h"
#include "processing.h"

#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::conformance;

namespace {

std::string rectText(const ViewRect& r)
{
    return describe("(", r.left, ", ", r.top, ", ", r.right, ", ", r.bottom, ")");
}

bool sizeIs(IPlugView* view, int width, int height)
{
    ViewRect r;
    return view->getSize(&r) == kResultTrue && r.getWidth() == width && r.getHeight() == height;
}

std::string sizeText(IPlugView* view)
{
    ViewRect r;
    view->getSize(&r);
    return rectText(r);
}

bool windowSizeIs(HWND window, int width, int height)
{
    RECT client{};
    return window != nullptr && GetClientRect(window, &client) && client.right == width && client.bottom == height;
}

/// Opens an editor and attaches it to a host window; false (with an expectation) on failure.
bool openAttached(Check& check, EditorInstance& editor, HostWindow& host)
{
    if (!EXPECT(host.handle() != nullptr, "a host window: the editor checks need a display (Xvfb under Wine)"))
        return false;
    std::string error;
    if (!EXPECT(editor.open(check.module().factory(), error), error))
        return false;
    return EXPECT(editor.view->attached(host.handle(), kPlatformTypeHWND) == kResultOk, "attach") &&
           EXPECT(editorWindowIn(host) != nullptr, "the editor window exists after attaching");
}

/// The view's picture at its current size, after its timer and paints had time to run.
Picture settledPicture(IPlugView* view, HWND window, int settleMs = 120)
{
    pumpMessages(settleMs);
    ViewRect r;
    view->getSize(&r);
    return printWindow(window, r.getWidth(), r.getHeight());
}

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

/// Saves a screenshot when asked to, and compares it with its reference when references are
/// given; notes the figures either way.
void checkAgainstReference(Check& check, const Picture& picture, const std::string& name)
{
    if (!EXPECT(!picture.empty(), "a screenshot of ", name))
        return;
    if (!Check::screenshotDirectory.empty())
        EXPECT(savePng(picture, widen(Check::screenshotDirectory + "\\" + name + ".png")), "saving ", name);
    if (Check::referenceDirectory.empty())
        return;
    const Picture reference = loadPng(widen(Check::referenceDirectory + "\\" + name + ".png"));
    if (!EXPECT(!reference.empty(), "the reference picture ", name, ".png"))
        return;
    const PictureDifference d = comparePictures(picture, reference);
    EXPECT(withinScreenshotTolerance(d), name, " differs from its reference: ", d.fractionOff * 100.0,
           " % of pixels off, mean ", d.meanAbsolute, ", largest ", d.largest);
    check.note(describe(name, ": ", d.fractionOff * 100.0, " % off, mean ", d.meanAbsolute));
}

/// The process's committed private memory (the working set where that is not reported).
std::size_t privateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return 0;
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.WorkingSetSize;
}

} // namespace

VEXLO_CHECK(851, "E2", "isPlatformTypeSupported for the Windows, X11 and macOS types, unknown strings and null")
{
    EditorInstance editor;
    std::string error;
    if (!EXPECT(editor.open(check.module().factory(), error), error))
        return;
    EXPECT(editor.view->isPlatformTypeSupported(kPlatformTypeHWND) == kResultOk, "HWND");
    for (const char* type : {"X11EmbedWindowID", "NSView", "UIView", "HIView", "HWNDX", "HWN", "hwnd", "", "unknown"})
        EXPECT(editor.view->isPlatformTypeSupported(type) == kResultFalse, "'", type, "'");
    EXPECT(editor.view->isPlatformTypeSupported(nullptr) == kResultFalse, "null");
}

VEXLO_CHECK(852, "E3", "getSize before attaching; canResize; checkSizeConstraint with several rectangles")
{
    EditorInstance editor;
    std::string error;
    if (!EXPECT(editor.open(check.module().factory(), error), error))
        return;
    ViewRect size;
    EXPECT(editor.view->getSize(&size) == kResultTrue && size.left == 0 && size.top == 0 && size.right == 314 &&
               size.bottom == 299,
           "getSize gave ", rectText(size));
    EXPECT(editor.view->getSize(nullptr) == kInvalidArgument, "getSize(null)");
    EXPECT(editor.view->canResize() == kResultFalse, "the user cannot resize the editor");
    struct Case {
        ViewRect in;
        ViewRect out;
    };
    const Case cases[] = {
        {ViewRect(0, 0, 100, 100), ViewRect(0, 0, 314, 299)},
        {ViewRect(10, 20, 0, 0), ViewRect(10, 20, 324, 319)},
        {ViewRect(-5, -5, 2000, 2000), ViewRect(-5, -5, 309, 294)},
        {ViewRect(0, 0, 314, 299), ViewRect(0, 0, 314, 299)},
        {ViewRect(std::numeric_limits<int32>::max() - 10, 0, 0, 0),
         ViewRect(std::numeric_limits<int32>::max() - 10, 0, std::numeric_limits<int32>::max(), 299)},
    };
    for (const Case& c : cases) {
        ViewRect r = c.in;
        EXPECT(editor.view->checkSizeConstraint(&r) == kResultOk && r.left == c.out.left && r.top == c.out.top &&
                   r.right == c.out.right && r.bottom == c.out.bottom,
               rectText(c.in), " became ", rectText(r));
    }
    EXPECT(editor.view->checkSizeConstraint(nullptr) == kInvalidArgument, "checkSizeConstraint(null)");
}

VEXLO_CHECK(853, "E7",
            "bad orders: types, attach twice, remove first, calls before attaching, the effect released first")
{
    HostWindow host(700, 650);
    EditorInstance editor;
    std::string error;
    if (!EXPECT(editor.open(check.module().factory(), error), error))
        return;
    IPlugView* view = editor.view;
    EXPECT(view->removed() == kResultOk, "remove without attach");
    ViewRect normal(0, 0, 314, 299);
    EXPECT(view->onSize(&normal) == kResultOk, "onSize before attaching");
    EXPECT(view->onSize(nullptr) == kInvalidArgument, "onSize(null)");
    EXPECT(view->onKeyDown('a', 0, 0) == kResultFalse, "a key before attaching");
    EXPECT(view->onKeyUp('a', 0, 0) == kResultFalse, "a key release before attaching");
    EXPECT(view->onWheel(1.0f) == kResultFalse, "the wheel before attaching");
    EXPECT(view->onFocus(true) == kResultOk && view->onFocus(false) == kResultOk, "focus before attaching");
    EXPECT(view->setFrame(nullptr) == kResultTrue, "a null frame");
    for (const char* type : {"X11EmbedWindowID", "HWNDX", "", "NSView"})
        EXPECT(view->attached(host.handle(), type) == kResultFalse, "attach with type '", type, "'");
    EXPECT(view->attached(host.handle(), nullptr) == kResultFalse, "attach with a null type");
    EXPECT(view->attached(nullptr, kPlatformTypeHWND) == kResultFalse, "attach to a null parent");
    EXPECT(editorWindowIn(host) == nullptr, "no window after refused attaches");

    EXPECT(view->attached(host.handle(), kPlatformTypeHWND) == kResultOk, "attach");
    EXPECT(view->attached(host.handle(), kPlatformTypeHWND) == kResultFalse, "a second attach");
    pumpMessages(60);
    EXPECT(view->removed() == kResultOk && view->removed() == kResultOk, "remove twice");
    EXPECT(editorWindowIn(host) == nullptr, "the window is gone after removal");

    // The effect terminated and released by the host while its view lives on: the view's
    // reference keeps the effect, and the view still opens, ticks and closes.
    editor.fx.terminateAndRelease();
    EXPECT(view->attached(host.handle(), kPlatformTypeHWND) == kResultOk, "attach after the effect was released");
    pumpMessages(100);
    EXPECT(view->removed() == kResultOk, "remove");
    editor.close(); // the last reference to the effect goes with the view
}

VEXLO_CHECK(854, "E8", "onSize rules, content scale 1 to 2 before and after attaching, hosts that do not apply sizes")
{
    HostWindow host(1300, 1250);
    EditorInstance editor;
    if (!openAttached(check, editor, host))
        return;
    IPlugView* view = editor.view;
    const HWND window = editorWindowIn(host);
    struct SizeCase {
        int width, height;
        tresult result;
    };
    const SizeCase sizes[] = {
        {628, 598, kResultOk},    {157, 149, kResultOk},          {1256, 1196, kResultOk}, {156, 149, kInvalidArgument},
        {314, 310, kResultFalse}, {1257, 1197, kInvalidArgument}, {314, 299, kResultOk},
    };
    for (const SizeCase& c : sizes) {
        ViewRect r(0, 0, c.width, c.height);
        const tresult result = view->onSize(&r);
        EXPECT(result == c.result, "onSize ", c.width, " x ", c.height, " gave ", result);
        if (c.result == kResultOk)
            EXPECT(windowSizeIs(window, c.width, c.height) && sizeIs(view, c.width, c.height), "the window follows ",
                   c.width, " x ", c.height);
        else
            EXPECT(!sizeIs(view, c.width, c.height), "a refused size was stored");
    }

    if (!EXPECT(editor.scale != nullptr, "the view answers IPlugViewContentScaleSupport"))
        return;
    IPlugViewContentScaleSupport* scale = editor.scale;
    // Without a frame the view applies the size itself.
    EXPECT(scale->setContentScaleFactor(1.5f) == kResultOk, "scale 1.5 without a frame");
    ViewRect constrained(0, 0, 0, 0);
    view->checkSizeConstraint(&constrained);
    EXPECT(sizeIs(view, 471, 449) && constrained.right == 471 && constrained.bottom == 449 &&
               windowSizeIs(window, 471, 449),
           "scale 1.5 gives 471 x 449 (448.5 rounds up), got ", sizeText(view));
    for (float bad : {0.49f, 4.01f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT(scale->setContentScaleFactor(bad) == kInvalidArgument, "scale ", bad);

    // A host frame that applies resize requests through onSize.
    auto* frame = new PlugFrame(PlugFrame::Mode::appliesSize);
    view->setFrame(frame);
    struct ScaleCase {
        float factor;
        int width, height;
    };
    for (const ScaleCase& c : {ScaleCase{1.0f, 314, 299}, ScaleCase{1.25f, 393, 374}, ScaleCase{2.0f, 628, 598}}) {
        const int requests = frame->resizeRequests;
        EXPECT(scale->setContentScaleFactor(c.factor) == kResultOk, "scale ", c.factor);
        EXPECT(frame->resizeRequests == requests + 1 && frame->lastRequest.getWidth() == c.width &&
                   frame->lastRequest.getHeight() == c.height,
               "one resize request for ", c.width, " x ", c.height);
        EXPECT(sizeIs(view, c.width, c.height) && windowSizeIs(window, c.width, c.height), "scale ", c.factor, " gave ",
               sizeText(view));
    }
    const int requests = frame->resizeRequests;
    EXPECT(scale->setContentScaleFactor(2.0f) == kResultOk && frame->resizeRequests == requests,
           "the same factor again: kResultOk without a resize request");

    // A host that answers kResultOk but never calls onSize, and one that refuses: the old scale
    // and size stay.
    for (const PlugFrame::Mode mode : {PlugFrame::Mode::okWithoutApplying, PlugFrame::Mode::refuses}) {
        auto* lazy = new PlugFrame(mode);
        view->setFrame(lazy);
        EXPECT(scale->setContentScaleFactor(1.5f) == kResultFalse, "an unapplied resize is a failure");
        ViewRect r(0, 0, 0, 0);
        view->checkSizeConstraint(&r);
        EXPECT(sizeIs(view, 628, 598) && r.getWidth() == 628 && r.getHeight() == 598 && windowSizeIs(window, 628, 598),
               "the old scale 2 and its size are restored, got ", sizeText(view));
        view->setFrame(nullptr);
        lazy->release();
    }
    view->setFrame(frame);
    EXPECT(scale->setContentScaleFactor(1.0f) == kResultOk && sizeIs(view, 314, 299), "back to scale 1");
    view->removed();
    view->setFrame(nullptr);
    frame->release();

    // A scale set before attaching sizes the window that attaching creates.
    EditorInstance early;
    std::string error;
    if (!EXPECT(early.open(check.module().factory(), error), error) || early.scale == nullptr)
        return;
    EXPECT(early.scale->setContentScaleFactor(2.0f) == kResultOk && sizeIs(early.view, 628, 598),
           "scale 2 before attaching");
    EXPECT(early.view->attached(host.handle(), kPlatformTypeHWND) == kResultOk, "attach at scale 2");
    EXPECT(windowSizeIs(editorWindowIn(host), 628, 598), "the window is created at 628 x 598");
    early.view->removed();
}

VEXLO_CHECK(855, "E4", "attach, show, remove, release: cold, warm, then 50 cycles, with GDI and USER counts")
{
    HostWindow host(700, 650);
    // The counter itself must see objects come and go, or a flat count would prove nothing.
    const long probeBefore = gdiObjectCount();
    HBRUSH probes[8];
    for (HBRUSH& brush : probes)
        brush = CreateSolidBrush(RGB(1, 2, 3));
    const long probeDuring = gdiObjectCount();
    for (HBRUSH brush : probes)
        DeleteObject(brush);
    if (!EXPECT(probeBefore >= 0 && probeDuring - probeBefore == 8 && gdiObjectCount() == probeBefore,
                "the GDI object count follows 8 brushes: ", probeBefore, " -> ", probeDuring))
        return;

    HINSTANCE editorModule = nullptr;
    auto cycle = [&](EditorInstance& editor, int settleMs) {
        if (!EXPECT(editor.view->attached(host.handle(), kPlatformTypeHWND) == kResultOk, "attach"))
            return;
        const HWND window = editorWindowIn(host);
        EXPECT(window != nullptr && IsWindowVisible(window), "the editor window is shown");
        if (window != nullptr)
            editorModule = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
        pumpMessages(settleMs); // ticks and paints
        EXPECT(editor.view->removed() == kResultOk, "remove");
        EXPECT(editorWindowIn(host) == nullptr, "no window after removal");
    };
    auto openAndCycle = [&](int times, int settleMs) {
        EditorInstance editor;
        std::string error;
        if (!EXPECT(editor.open(check.module().factory(), error), error))
            return;
        for (int i = 0; i < times; ++i)
            cycle(editor, settleMs); // attach, remove, attach again on the same view
    };
    openAndCycle(1, 150); // cold
    openAndCycle(2, 150); // warm
    const long gdiBefore = gdiObjectCount();
    const long userBefore = userObjectCount();
    const std::size_t memoryBefore = privateBytes();
    const int cycles = Check::quick ? 10 : 50;
    for (int i = 0; i < cycles && !check.failed(); ++i)
        openAndCycle(1 + i % 2, 45);
    const long gdiAfter = gdiObjectCount();
    const long userAfter = userObjectCount();
    const std::size_t memoryAfter = privateBytes();
    EXPECT(gdiAfter == gdiBefore, "GDI objects ", gdiBefore, " -> ", gdiAfter, " over ", cycles, " cycles");
    EXPECT(userAfter == userBefore, "USER objects ", userBefore, " -> ", userAfter);
    const double growthMb = (static_cast<double>(memoryAfter) - static_cast<double>(memoryBefore)) / 1048576.0;
    EXPECT(memoryBefore > 0, "the process memory is reported");
    EXPECT(growthMb < 4.0, "private memory grew by ", growthMb, " MB");
    EXPECT(editorModule != nullptr && !editorClassRegistered(editorModule),
           "the window class is unregistered after the last view");
    check.note(describe("GDI ", gdiBefore, "->", gdiAfter, ", USER ", userBefore, "->", userAfter, ", memory ",
                        memoryBefore / 1024, "->", memoryAfter / 1024, " KiB over ", cycles, " cycles"));
}

VEXLO_CHECK(856, "E6-E8", "automation moves the knob within one tick; an idle tick repaints nothing")
{
    HostWindow host(700, 650);
    EditorInstance editor;
    if (!openAttached(check, editor, host))
        return;
    const HWND window = editorWindowIn(host);
    pumpMessages(400); // first paints, and past the short repaint period of any edit

    ValidateRect(window, nullptr);
    pumpTimersOnly(200);
    EXPECT(!GetUpdateRect(window, nullptr, FALSE), "five idle ticks invalidated the window");

    editor.fx.controller->setParamNormalized(1, 0.9); // the host's automation path
    pumpTimersOnly(45);
    EXPECT(GetUpdateRect(window, nullptr, FALSE), "the window was not invalidated within one 40 ms tick");
    const Picture automated = settledPicture(editor.view, window);

    // What it shows is what a view opened at 0.9 shows.
    HostWindow other(700, 650);
    EditorInstance fresh;
    std::string error;
    if (!EXPECT(fresh.open(check.module().factory(), error), error))
        return;
    fresh.fx.controller->setParamNormalized(1, 0.9);
    if (!EXPECT(fresh.view->attached(other.handle(), kPlatformTypeHWND) == kResultOk, "attach"))
        return;
    const Picture expected = settledPicture(fresh.view, editorWindowIn(other));
    const PictureDifference d = comparePictures(automated, expected);
    EXPECT(withinScreenshotTolerance(d), "the automated view differs from one opened at 0.9: ", d.fractionOff * 100.0,
           " % off");
    const Picture idle = settledPicture(editor.view, window, 10);
    EXPECT(comparePictures(idle, automated).largest == 0, "the picture changed without a change");

    // pluginval's editor automation: many host changes 10 ms apart, then the final values show.
    const int changes = Check::quick ? 20 : 100;
    for (int i = 0; i < changes; ++i) {
        editor.fx.controller->setParamNormalized(1, (i * 37 % 101) / 100.0);
        editor.fx.controller->setParamNormalized(0, i % 2);
        pumpMessages(10);
    }
    editor.fx.controller->setParamNormalized(1, 0.9);
    editor.fx.controller->setParamNormalized(0, 0.0);
    const Picture final = settledPicture(editor.view, window);
    EXPECT(withinScreenshotTolerance(comparePictures(final, expected)), "after the automation the view shows 0.9");
    editor.view->removed();
    fresh.view->removed();
}

VEXLO_CHECK(857, "H7-E5", "the editor while another thread processes; state set from the UI thread; no set-up")
{
    HostWindow host(700, 650);
    // Before any set-up, and with pluginval's sample rate 0 and block 0 refused: the view works.
    {
        EditorInstance unprepared;
        if (!openAttached(check, unprepared, host))
            return;
        ProcessSetup zero{kRealtime, kSample32, 0, 0.0};
        unprepared.fx.processor->setupProcessing(zero);
        pumpMessages(80);
        EXPECT(!settledPicture(unprepared.view, editorWindowIn(host), 20).empty(),
               "a picture with an unprepared engine");
        unprepared.view->removed();
    }

    Driver d(check, Setup{48000.0, 256, kSample32, 2});
    if (!EXPECT(d.start(), "processing set-up"))
        return;
    IPlugView* view = d.fx.controller->createView("editor");
    if (!EXPECT(view != nullptr, "a view"))
        return;
    EXPECT(view->attached(host.handle(), kPlatformTypeHWND) == kResultOk, "attach while processing");
    const Signal input = noise(2, 256, 7);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load())
            d.block(input, 0, 256);
    });
    pumpMessages(150);
    auto* state = new TestStream(stateBytes(2, 1, 0.25));
    EXPECT(d.fx.component->setState(state) == kResultOk, "setState with the editor open");
    state->release();
    const Picture shown = settledPicture(view, editorWindowIn(host));
    stop = true;
    audio.join();
    view->removed();
    d.stop();

    // The same values in a view opened on them: bypass on, amount 0.25.
    EditorInstance fresh;
    std::string error;
    if (!EXPECT(fresh.open(check.module().factory(), error), error))
        return;
    fresh.fx.controller->setParamNormalized(1, 0.25);
    fresh.fx.controller->setParamNormalized(0, 1.0);
    EXPECT(fresh.view->attached(host.handle(), kPlatformTypeHWND) == kResultOk, "attach");
    const Picture expected = settledPicture(fresh.view, editorWindowIn(host));
    EXPECT(withinScreenshotTolerance(comparePictures(shown, expected)), "the editor shows the loaded state");
    fresh.view->removed();
    view->release();

    // After deactivation the view still opens.
    EditorInstance inactive;
    if (!openAttached(check, inactive, host))
        return;
    inactive.fx.component->setActive(true);
    inactive.fx.component->setActive(false);
    EXPECT(!settledPicture(inactive.view, editorWindowIn(host), 60).empty(), "a picture after deactivation");
    inactive.view->removed();
}

VEXLO_CHECK(858, "E4-class", "two editors share one window class until the last one closes")
{
    HostWindow first(700, 650), second(700, 650);
    EditorInstance a, b;
    if (!openAttached(check, a, first) || !openAttached(check, b, second))
        return;
    const auto module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(editorWindowIn(first), GWLP_HINSTANCE));
    wchar_t nameA[96] = {}, nameB[96] = {};
    GetClassNameW(editorWindowIn(first), nameA, 96);
    GetClassNameW(editorWindowIn(second), nameB, 96);
    EXPECT(std::wcscmp(nameA, editorWindowClass) == 0 && std::wcscmp(nameB, editorWindowClass) == 0,
           "both windows are of the class ZELVexloBroadcast040");
    pumpMessages(60);
    a.view->removed();
    EXPECT(editorClassRegistered(module), "the class stays while the second editor is open");
    pumpMessages(60);
    EXPECT(IsWindow(editorWindowIn(second)), "the second editor still runs");
    b.view->removed();
    EXPECT(!editorClassRegistered(module), "the class goes with the last editor");
    EXPECT(a.view->attached(first.handle(), kPlatformTypeHWND) == kResultOk && editorClassRegistered(module),
           "and comes back with the next");
    a.view->removed();
}

VEXLO_CHECK(859, "E10", "remove the view and destroy the parent at once; a parent destroyed before removal")
{
    {
        HostWindow host(700, 650);
        EditorInstance editor;
        if (!openAttached(check, editor, host))
            return;
        pumpMessages(60);
        editor.view->removed();
        host.destroy();
        pumpMessages(150); // no timer or paint reaches a window that is gone
    }
    {
        HostWindow host(700, 650);
        EditorInstance editor;
        if (!openAttached(check, editor, host))
            return;
        const auto module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(editorWindowIn(host), GWLP_HINSTANCE));
        pumpMessages(60);
        host.destroy(); // the host tears down its frame first
        pumpMessages(100);
        // The dying window still exists while it gives its class reference back, so the class
        // can only be unregistered by the view's late removal (or its destruction).
        EXPECT(editor.view->removed() == kResultOk, "a late removal");
        EXPECT(!editorClassRegistered(module), "the class is unregistered after the late removal");
        HostWindow again(700, 650);
        EXPECT(editor.view->attached(again.handle(), kPlatformTypeHWND) == kResultOk, "the view attaches again");
        pumpMessages(60);
        editor.view->removed();
    }
}

VEXLO_CHECK(860, "E8-pictures", "screenshots at scale 1 and 2 compared with their references")
{
    HostWindow host(700, 650);
    EditorInstance editor;
    if (!openAttached(check, editor, host) || !EXPECT(editor.scale != nullptr, "content scale support"))
        return;
    auto* frame = new PlugFrame(PlugFrame::Mode::appliesSize);
    editor.view->setFrame(frame);
    checkAgainstReference(check, settledPicture(editor.view, editorWindowIn(host)), "editor_scale1");
    EXPECT(editor.scale->setContentScaleFactor(2.0f) == kResultOk, "scale 2");
    checkAgainstReference(check, settledPicture(editor.view, editorWindowIn(host)), "editor_scale2");
    editor.view->removed();
    editor.view->setFrame(nullptr);
    frame->release();
}
