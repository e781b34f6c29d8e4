#pragma once
// A real KnobView on a real Effect in a real top-level window, for the editor's Windows tests and
// its benchmark. The test program carries the editor's images itself, as the plug-in module does.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/knob_view.h"
#include "plugin/effect.h"
#include "tools/conformance/desktop_win32.h"
#include "updates/session.h"

namespace zel::oneknob {

/// The view's private state, as the tests set and read it.
struct KnobViewProbe {
    static bool& menuOpen(KnobView& v) { return v.menuOpen_; }
    static std::int32_t& hoverItem(KnobView& v) { return v.hoverItem_; }
    static updates::CheckStatus updateStatus(KnobView& v) { return v.updateStatus(); }
    static void runMenuAction(KnobView& v, std::int32_t item) { v.runMenuAction(item); }
    static bool& focusVisible(KnobView& v) { return v.focusVisible_; }
    static std::int32_t& focusIndex(KnobView& v) { return v.focusIndex_; }
    static std::uint32_t& powerKeyDown(KnobView& v) { return v.powerKeyDown_; }
    static HWND window(KnobView& v) { return v.window_; }
    static HWND entryBox(KnobView& v) { return v.editWindow_; }
    static bool entryDirty(KnobView& v) { return v.editDirty_; }
    static GestureHistory& history(KnobView& v) { return v.history_; }
    static void openValueEditor(KnobView& v) { v.openValueEditor(); }
    static void closeValueEditor(KnobView& v, bool commit) { v.closeValueEditor(commit, true, nullptr); }
    static void tick(KnobView& v) { SendMessageW(v.window_, WM_TIMER, KnobView::tickTimerId, 0); }
    static double flashDeadline(KnobView& v) { return v.refresh_.flashDeadline(); }
};

namespace testing {

using conformance::HostWindow;
using conformance::Picture;
using conformance::pumpMessages;

/// An update-check platform whose checks wait for the test: submit keeps the work, finish gives
/// every waiting check its outcome (then the view's poll timer shows it). Nothing reaches the
/// network; whatever is still waiting fails when the platform goes.
class HeldUpdateChecks final : public updates::Session::Platform {
public:
    ~HeldUpdateChecks() override { finish(updates::CheckStatus::failed); }
    const updates::Clock& clock() const noexcept override { return clock_; }
    bool pinModule(void*& pin) noexcept override
    {
        pin = this;
        return true;
    }
    void unpinModule(void*) noexcept override {}
    bool submit(std::shared_ptr<updates::Session::Job>& work) noexcept override;
    void finish(updates::CheckStatus outcome);
    std::size_t waiting() const { return waiting_.size(); }

private:
    updates::SystemClock clock_;
    std::vector<std::shared_ptr<updates::Session::Job>> waiting_;
};

/// An initialised Effect with a KnobView of its own, attached to a host window.
class AttachedView {
public:
    /// Update checks on the platform given, by default held for the test (`checks`); the product
    /// page and the report dialog's links open nothing (the openers record what was asked).
    explicit AttachedView(updates::Session::Platform* updatePlatform = nullptr);
    ~AttachedView();
    AttachedView(const AttachedView&) = delete;
    AttachedView& operator=(const AttachedView&) = delete;

    bool attached() const { return attached_; }
    HeldUpdateChecks& checks() { return checks_; }
    HostWindow& host() { return host_; }
    KnobView& view() { return *view_; }
    Effect& effect() { return *effect_; }
    HWND window() { return KnobViewProbe::window(*view_); }
    /// Sets the content scale (the view applies the size itself: no plug frame).
    bool setScale(float scale);
    /// The view's picture through WM_PRINT at its current size.
    Picture picture();

private:
    HeldUpdateChecks checks_; // outlives the view, which may still watch a check
    Steinberg::FUnknown* created_ = nullptr;
    Effect* effect_ = nullptr;
    KnobView* view_ = nullptr;
    HostWindow host_{700, 650};
    bool attached_ = false;
};

/// What the openers were asked to open, in order.
std::vector<std::wstring>& openedPages();
std::vector<std::wstring>& openedReportLinks();

/// The view's picture compared with tests/editor/references/<name>.png (VEXLO_EDITOR_REFERENCES)
/// and saved as <name>.png in VEXLO_EDITOR_SCREENSHOTS when that is set (screenshot_check_win32.cpp).
void checkPicture(AttachedView& editor, const std::string& name);

} // namespace testing
} // namespace zel::oneknob
