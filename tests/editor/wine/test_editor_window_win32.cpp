// The editor in a real window under Wine: the value entry box (typing, committing, cancelling,
// keeping in step with automation, the host's forwarded keys), the tick's repaint rule, and the
// screenshots of every menu state at scale 1 and 2 against our reference pictures.
//
// The references live in tests/editor/references (VEXLO_EDITOR_REFERENCES); each screenshot is
// also written to VEXLO_EDITOR_SCREENSHOTS, so a changed picture can be looked at and, when the
// change is meant, copied over its reference (tests/editor/refresh-references.sh).
#include "view_fixture_win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "tools/conformance/editor_user_win32.h"

using namespace Steinberg;
using zel::oneknob::KnobParameter;
using zel::oneknob::KnobViewProbe;
using zel::oneknob::testing::AttachedView;
using zel::oneknob::testing::pumpMessages;
namespace updates = zel::updates;

namespace {

// Before any window: a desktop of our own, so that another program of the Wine prefix taking the
// foreground meanwhile cannot take the keyboard focus from the entry box (which commits it).
const bool onOwnDesktop = zel::conformance::enterPrivateDesktop();

std::wstring boxText(HWND box)
{
    wchar_t text[256] = {};
    GetWindowTextW(box, text, 256);
    return text;
}

std::pair<DWORD, DWORD> boxSelection(HWND box)
{
    DWORD start = 0, end = 0;
    SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
}

/// Types into the box as the keyboard would (WM_CHAR for each character).
void type(HWND box, const std::wstring& text)
{
    for (wchar_t c : text)
        SendMessageW(box, WM_CHAR, c, 0);
}

void press(HWND box, UINT virtualKey) { SendMessageW(box, WM_KEYDOWN, virtualKey, 0); }

class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(onOwnDesktop) << "a desktop of our own";
        ASSERT_TRUE(editor.attached());
    }

    /// Opens the box over the read-out, the way a double click on the value text does.
    HWND openBox()
    {
        KnobViewProbe::openValueEditor(editor.view());
        return KnobViewProbe::entryBox(editor.view());
    }
    std::size_t undoEntries() { return KnobViewProbe::history(editor.view()).undoStack().size(); }

    AttachedView editor;
};

TEST_F(EditorWindow, TypedValuesCommitAsOneEditEach)
{
    struct Case {
        const wchar_t* typed;
        double amount;
        std::size_t entries;
    };
    const Case cases[] = {
        {L"50", 0.75, 1},          {L"auto", 0.5, 2},   {L"500", 1.0, 3},
        {L" -12.5 % ", 0.4375, 4}, {L"abc", 0.4375, 4}, // does not parse: nothing changes
        {L"-12.5", 0.4375, 4},                          // parses to the current value: no edit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed, c.typed + std::wcslen(c.typed)));
        HWND box = openBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(GetFocus(), box);
        const auto [start, end] = boxSelection(box);
        EXPECT_EQ(start, 0u);
        const std::wstring shown = boxText(box);
        EXPECT_EQ(end, shown.size()) << "the whole text is selected, so typing replaces it";
        type(box, c.typed);
        EXPECT_EQ(KnobViewProbe::entryDirty(editor.view()), boxText(box) != shown)
            << "typing differs from the shown text";
        press(box, VK_RETURN);
        EXPECT_EQ(KnobViewProbe::entryBox(editor.view()), nullptr) << "Enter closes the box";
        EXPECT_FALSE(IsWindow(box));
        EXPECT_EQ(editor.effect().amount(), c.amount);
        EXPECT_EQ(undoEntries(), c.entries);
        EXPECT_EQ(GetFocus(), editor.window()) << "Enter gives the focus back to the view";
    }
}

TEST_F(EditorWindow, EscDiscardsAndTabMovesTheFocusToPower)
{
    HWND box = openBox();
    type(box, L"80");
    press(box, VK_ESCAPE);
    EXPECT_EQ(KnobViewProbe::entryBox(editor.view()), nullptr);
    EXPECT_EQ(editor.effect().amount(), 0.5);
    EXPECT_EQ(undoEntries(), 0u);

    box = openBox();
    type(box, L"-100");
    press(box, VK_TAB);
    EXPECT_EQ(editor.effect().amount(), 0.0) << "Tab commits";
    EXPECT_EQ(KnobViewProbe::focusIndex(editor.view()), 1) << "the power switch follows the knob";
    EXPECT_TRUE(KnobViewProbe::focusVisible(editor.view()));

    // Losing the focus commits as well (a click elsewhere in the editor or the host).
    box = openBox();
    type(box, L"+20");
    SetFocus(editor.window());
    EXPECT_EQ(KnobViewProbe::entryBox(editor.view()), nullptr);
    EXPECT_EQ(editor.effect().amount(), 0.6);

    // An undo closes the box without committing it, then undoes.
    box = openBox();
    type(box, L"99");
    KnobViewProbe::history(editor.view()).stepHistory(false);
    EXPECT_EQ(KnobViewProbe::entryBox(editor.view()), nullptr);
    EXPECT_EQ(editor.effect().amount(), 0.0);
}

TEST_F(EditorWindow, HostFocusCallsShowTheRingsAndCommitTheBox)
{
    EXPECT_EQ(editor.view().onFocus(true), kResultOk);
    EXPECT_TRUE(KnobViewProbe::focusVisible(editor.view()));
    EXPECT_EQ(KnobViewProbe::focusIndex(editor.view()), 0) << "the knob takes the focus first";
    EXPECT_EQ(GetFocus(), editor.window());

    HWND box = openBox();
    type(box, L"-50");
    EXPECT_EQ(editor.view().onFocus(false), kResultOk);
    EXPECT_FALSE(KnobViewProbe::focusVisible(editor.view()));
    EXPECT_EQ(KnobViewProbe::entryBox(editor.view()), nullptr) << "losing the focus closes the box";
    EXPECT_EQ(editor.effect().amount(), 0.25) << "and commits what was typed";
    EXPECT_EQ(undoEntries(), 1u);
}

TEST_F(EditorWindow, UntouchedBoxFollowsAutomationTypedTextStays)
{
    HWND box = openBox();
    ASSERT_EQ(boxText(box), L"Auto");
    editor.effect().setParamNormalized(1, 0.75);
    KnobViewProbe::tick(editor.view());
    EXPECT_EQ(boxText(box), L"+50");
    const auto [start, end] = boxSelection(box);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 3u) << "a full selection stays full";

    SendMessageW(box, EM_SETSEL, 1, 1); // a caret inside the text
    editor.effect().setParamNormalized(1, 0.2625);
    KnobViewProbe::tick(editor.view());
    EXPECT_EQ(boxText(box), L"-47.5");
    EXPECT_EQ(boxSelection(box), (std::pair<DWORD, DWORD>{1, 1}));

    type(box, L"9");
    editor.effect().setParamNormalized(1, 1.0);
    KnobViewProbe::tick(editor.view());
    EXPECT_EQ(boxText(box), L"-947.5") << "once the user typed, the text stays as typed";
    KnobViewProbe::closeValueEditor(editor.view(), false);
}

TEST_F(EditorWindow, BoxTakes127CharactersAndTheHostsForwardedKeys)
{
    HWND box = openBox();
    EXPECT_EQ(SendMessageW(box, EM_GETLIMITTEXT, 0, 0), 127);
    type(box, std::wstring(130, L'1'));
    EXPECT_EQ(boxText(box).size(), 127u);

    // The host's onKeyDown reaches the box: select all, type, move, extend, delete, commit.
    auto key = [&](char16 character, int16 keyCode, int16 modifiers) {
        return editor.view().onKeyDown(character, keyCode, modifiers);
    };
    EXPECT_EQ(key(u'a', 0, 4), kResultOk); // Ctrl+A
    EXPECT_EQ(key(u'2', 0, 0), kResultOk);
    EXPECT_EQ(key(0, 24 + 5, 0), kResultOk); // keypad 5
    EXPECT_EQ(boxText(box), L"25");
    EXPECT_EQ(key(0, 11, 1), kResultOk); // Shift+Left from the caret end
    EXPECT_EQ(boxSelection(box), (std::pair<DWORD, DWORD>{1, 2}));
    EXPECT_EQ(key(0, 11, 1), kResultOk); // and once more
    EXPECT_EQ(boxSelection(box), (std::pair<DWORD, DWORD>{0, 2}));
    EXPECT_EQ(key(0, 13, 0), kResultOk); // Right collapses to the end
    EXPECT_EQ(key(8, 0, 0), kResultOk);  // Backspace
    EXPECT_EQ(boxText(box), L"2");
    EXPECT_EQ(key(u'x', 0, 2), kResultFalse) << "Alt chords are not the box's";
    EXPECT_EQ(key(0, 12, 0), kResultFalse) << "Up is no box key";
    EXPECT_EQ(key(0, 4, 0), kResultOk); // Enter by key code
    EXPECT_EQ(KnobViewProbe::entryBox(editor.view()), nullptr);
    EXPECT_EQ(editor.effect().amount(), 0.51);
}

TEST_F(EditorWindow, BoxColoursAndClosingOnRemoval)
{
    HWND box = openBox();
    HDC dc = GetDC(box);
    const auto brush =
        SendMessageW(editor.window(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(box));
    EXPECT_EQ(reinterpret_cast<HGDIOBJ>(brush), GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(GetTextColor(dc), RGB(241, 244, 245));
    ReleaseDC(box, dc);
    type(box, L"10");
    EXPECT_EQ(editor.view().removed(), kResultOk);
    EXPECT_FALSE(IsWindow(box));
    EXPECT_EQ(editor.effect().amount(), 0.5) << "removal closes the box without committing";
}

TEST_F(EditorWindow, TickRepaintsOnlyForChangesAndShortlyAfterEdits)
{
    pumpMessages(350);
    HWND window = editor.window();
    ValidateRect(window, nullptr);
    KnobViewProbe::tick(editor.view());
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE)) << "nothing changed";

    editor.effect().setParamNormalized(0, 1.0); // bypass from the host
    KnobViewProbe::tick(editor.view());
    EXPECT_TRUE(GetUpdateRect(window, nullptr, FALSE));
    ValidateRect(window, nullptr);

    // The view's own edit marks 0.28 s of repaints on every tick.
    HWND box = openBox();
    type(box, L"30");
    press(box, VK_RETURN);
    EXPECT_GT(KnobViewProbe::flashDeadline(editor.view()), 0.0);
    ValidateRect(window, nullptr);
    KnobViewProbe::tick(editor.view());
    EXPECT_TRUE(GetUpdateRect(window, nullptr, FALSE)) << "repaints during the activity period";
    Sleep(300);
    ValidateRect(window, nullptr);
    KnobViewProbe::tick(editor.view()); // the tick that reaches the deadline repaints once more
    ValidateRect(window, nullptr);
    KnobViewProbe::tick(editor.view());
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE)) << "and then no more";
}

// Screenshots: every state the menu can show, at scale 1 and 2, against our references.
struct PictureState {
    const char* name;
    bool menuOpen;
    updates::CheckStatus status;
    int hoverItem;
};

/// Brings the menu's update section to a status through the view's own check (a held one).
void showUpdateStatus(AttachedView& editor, updates::CheckStatus status)
{
    KnobViewProbe::menuOpen(editor.view()) = false;
    KnobViewProbe::runMenuAction(editor.view(), 1);       // the menu closed: any result is forgotten
    editor.checks().finish(updates::CheckStatus::failed); // a cancelled check's work ends quietly
    ASSERT_EQ(KnobViewProbe::updateStatus(editor.view()), updates::CheckStatus::idle);
    if (status == updates::CheckStatus::idle)
        return;
    KnobViewProbe::menuOpen(editor.view()) = true;
    KnobViewProbe::runMenuAction(editor.view(), 6); // Check for updates
    if (status != updates::CheckStatus::checking) {
        editor.checks().finish(status);
        for (int i = 0; i < 40 && KnobViewProbe::updateStatus(editor.view()) == updates::CheckStatus::checking; ++i)
            pumpMessages(25); // the 75 ms poll
    }
    ASSERT_EQ(KnobViewProbe::updateStatus(editor.view()), status);
}

TEST_F(EditorWindow, ScreenshotsOfEveryMenuStateAtScale1And2)
{
    const PictureState states[] = {
        {"editor", false, updates::CheckStatus::idle, -1},
        {"menu_idle", true, updates::CheckStatus::idle, 2},
        {"menu_checking", true, updates::CheckStatus::checking, -1},
        {"menu_update_available", true, updates::CheckStatus::updateAvailable, 7},
        {"menu_up_to_date", true, updates::CheckStatus::upToDate, 6},
        {"menu_failed", true, updates::CheckStatus::failed, 3},
    };
    for (const float scale : {1.0f, 2.0f}) {
        ASSERT_TRUE(editor.setScale(scale));
        for (const PictureState& state : states) {
            SCOPED_TRACE(state.name);
            showUpdateStatus(editor, state.status);
            KnobViewProbe::menuOpen(editor.view()) = state.menuOpen;
            KnobViewProbe::hoverItem(editor.view()) = state.hoverItem;
            InvalidateRect(editor.window(), nullptr, FALSE);
            zel::oneknob::testing::checkPicture(editor,
                                                std::string(state.name) + (scale == 1.0f ? "_scale1" : "_scale2"));
        }
    }
}

TEST_F(EditorWindow, ScreenshotsOfTheSceneStates)
{
    // The open entry box (printed into the picture by WM_PRINT) with the value text hidden.
    HWND box = openBox();
    ASSERT_NE(box, nullptr);
    type(box, L"+12.5");
    zel::oneknob::testing::checkPicture(editor, "entry_box_scale1");
    KnobViewProbe::closeValueEditor(editor.view(), true);
    // Bypassed, knob at +40 (0.7), Undo enabled, the knob's focus ring, the power switch pressed.
    editor.effect().setParamNormalized(0, 1.0);
    KnobViewProbe::history(editor.view()).beginKnobGesture();
    KnobViewProbe::history(editor.view()).setKnobValue(0.7);
    KnobViewProbe::history(editor.view()).endKnobGesture();
    KnobViewProbe::focusVisible(editor.view()) = true;
    KnobViewProbe::focusIndex(editor.view()) = 0;
    zel::oneknob::testing::checkPicture(editor, "bypassed_focus_scale1");
    KnobViewProbe::powerKeyDown(editor.view()) = VK_SPACE;
    KnobViewProbe::focusIndex(editor.view()) = 1;
    editor.effect().setParamNormalized(0, 0.0);
    editor.effect().setParamNormalized(1, 0.0);
    KnobViewProbe::tick(editor.view());
    zel::oneknob::testing::checkPicture(editor, "pressed_power_minimum_scale1");
    KnobViewProbe::powerKeyDown(editor.view()) = 0;
}

} // namespace
