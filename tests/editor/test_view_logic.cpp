// The editor's window-free decisions: the angle curves, the size rules and coordinate spaces, the
// value text in the editor's buffers, the tick's repaint rule, the entry box's keys, and the
// controls' hit tests, focus orders and accessibility tables.
#include "editor/host_keys.h"
#include "editor/knob_values.h"
#include "editor/value_entry.h"
#include "editor/value_text.h"
#include "editor/view_controls.h"
#include "editor/view_geometry.h"
#include "editor/view_refresh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace zel::oneknob;

TEST(KnobAngles, CurvesAtTheCentreTheJointAndTheEnds)
{
    struct Case {
        double amount;
        double ring;
        double knob;
    };
    const Case cases[] = {
        {0.5, 0.0, 0.0},        // s = 0: no ring, pointer straight up
        {0.7, 54.0, 44.7673},   // s = 0.4: the joint of the two segments
        {0.3, -54.0, -44.7673}, // the left half mirrors the right
        {1.0, 135.0, 135.0},    // s = 1
        {0.0, -135.0, -135.0},  {std::numeric_limits<double>::quiet_NaN(), -135.0, -135.0}, // read as 0
        {1.5, 135.0, 135.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_NEAR(ringAngle(c.amount), c.ring, 1e-9);
        EXPECT_NEAR(knobAngle(c.amount), c.knob, 1e-9);
    }
    // The pointer lags the ring inside the range, and both rise monotonically.
    double lastKnob = -200.0, lastRing = -200.0;
    for (int i = 0; i <= 1000; ++i) {
        const double t = i / 1000.0;
        EXPECT_GT(knobAngle(t), lastKnob - 1e-12);
        EXPECT_GT(ringAngle(t), lastRing - 1e-12);
        if (t > 0.5 && t < 1.0) {
            EXPECT_LT(knobAngle(t), ringAngle(t));
        }
        lastKnob = knobAngle(t);
        lastRing = ringAngle(t);
    }
    // The slopes of the two segments meet at the joint (no kink in the pointer's motion).
    const double h = 1e-7;
    EXPECT_NEAR((knobAngle(0.7) - knobAngle(0.7 - h)) / h, (knobAngle(0.7 + h) - knobAngle(0.7)) / h, 1e-3);
}

TEST(ViewGeometry, SizeRulesAndScales)
{
    struct Case {
        int width, height;
        SizeVerdict verdict;
    };
    const Case cases[] = {
        {314, 299, SizeVerdict::accepted},    {628, 598, SizeVerdict::accepted},    {157, 149, SizeVerdict::accepted},
        {1256, 1196, SizeVerdict::accepted},  {471, 449, SizeVerdict::accepted},    {156, 149, SizeVerdict::invalid},
        {157, 148, SizeVerdict::invalid},     {1257, 1197, SizeVerdict::invalid},   {0, 0, SizeVerdict::invalid},
        {314, 310, SizeVerdict::wrongAspect}, {314, 297, SizeVerdict::wrongAspect}, {314, 298, SizeVerdict::accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(judgeViewSize(c.width, c.height), c.verdict);
    }
    EXPECT_EQ(viewSizeAtScale(1.5).width, 471);
    EXPECT_EQ(viewSizeAtScale(1.5).height, 449) << "448.5 rounds away from zero";
    EXPECT_EQ(viewSizeAtScale(2.0).width, 628);
    EXPECT_EQ(viewSizeAtScale(0.5).height, 150);
    EXPECT_TRUE(isAcceptedContentScale(0.5));
    EXPECT_TRUE(isAcceptedContentScale(4.0));
    EXPECT_FALSE(isAcceptedContentScale(0.49));
    EXPECT_FALSE(isAcceptedContentScale(4.01));
    EXPECT_FALSE(isAcceptedContentScale(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(isAcceptedContentScale(std::numeric_limits<double>::infinity()));
    // Every scale the view takes gives a size the view accepts.
    for (double scale = 0.5; scale <= 4.0; scale += 0.01) {
        const ViewSize size = viewSizeAtScale(scale);
        EXPECT_EQ(judgeViewSize(size.width, size.height), SizeVerdict::accepted) << scale;
    }
}

TEST(ViewGeometry, SpacesAndEntryBoxPlacement)
{
    const ViewSpaces normal{314.0, 299.0};
    EXPECT_DOUBLE_EQ(normal.barHeightDevice(), 34.0);
    EXPECT_DOUBLE_EQ(normal.sceneToDeviceY(221.0), 299.0);
    EXPECT_DOUBLE_EQ(normal.sceneToDeviceX(262.0), 314.0);
    EXPECT_LT(normal.deviceToSceneY(20.0), 0.0) << "the bar lies above the scene";
    const ViewSpaces doubled{628.0, 598.0};
    EXPECT_DOUBLE_EQ(doubled.deviceToSceneX(doubled.sceneToDeviceX(133.0)), 133.0);
    EXPECT_NEAR(doubled.deviceToSceneY(doubled.sceneToDeviceY(192.0)), 192.0, 1e-12);

    const EntryBoxLayout box = entryBoxLayout(314, 299);
    EXPECT_EQ(box.left, 117);   // 98·314/262 = 117.45
    EXPECT_EQ(box.right, 201);  // 168·314/262 = 201.34
    EXPECT_EQ(box.top, 251);    // 34 + 181·265/221 = 251.04
    EXPECT_EQ(box.bottom, 279); // 34 + 204·265/221 = 278.62
    EXPECT_EQ(box.fontHeight, 14);
    EXPECT_EQ(box.marginPixels, 2);
    const EntryBoxLayout big = entryBoxLayout(628, 598);
    EXPECT_EQ(big.fontHeight, 29);
    EXPECT_EQ(big.marginPixels, 5);
    EXPECT_GE(entryBoxLayout(157, 149).marginPixels, 1);
}

TEST(ValueText, EditorBuffersAndTypedTexts)
{
    wchar_t buffer[128];
    EXPECT_EQ(formatAmount(0.5625, buffer, 128), 5u);
    EXPECT_EQ(std::wstring(buffer), L"+12.5");
    EXPECT_EQ(formatAmount(0.4999, buffer, 128), 2u);
    EXPECT_EQ(std::wstring(buffer), L"+0");
    EXPECT_EQ(formatAmount(0.0, buffer, 3), 2u) << "truncated to capacity − 1";
    EXPECT_EQ(std::wstring(buffer), L"-1");
    buffer[0] = L'x';
    EXPECT_EQ(formatAmount(0.75, buffer, 0), 0u);
    EXPECT_EQ(buffer[0], L'x');
    EXPECT_EQ(formatAmount<wchar_t>(0.75, nullptr, 10), 0u);

    struct Case {
        const wchar_t* text;
        double value; // NaN: refused
    };
    const double refused = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {L"50", 0.75},     {L" +12.5 % ", 0.5625}, {L"-100", 0.0},    {L"150", 1.0},     {L"500", 1.0},
        {L"AUTO", 0.5},    {L"auto", 0.5},         {L"+-5", refused}, {L"5%%", refused}, {L"- 5", refused},
        {L"1,5", refused}, {L"nan", refused},      {L"abc", refused}, {L"", refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
        const auto parsed = parseAmount(c.text);
        ASSERT_EQ(parsed.has_value(), !std::isnan(c.value));
        if (parsed) {
            EXPECT_DOUBLE_EQ(*parsed, c.value);
        }
    }
    std::wstring longest(126, L' ');
    longest += L"5";
    EXPECT_EQ(parseAmount(longest.c_str()), 0.525) << "127 characters";
    longest.insert(0, L" ");
    EXPECT_FALSE(parseAmount(longest.c_str())) << "128 characters";
}

TEST(ViewRefresh, RepaintsOnChangeDuringADragAndForAWhileAfterEdits)
{
    ViewRefresh refresh;
    EXPECT_TRUE(refresh.amountNeedsRepaint(0.5, false, 10.0)) << "the first tick paints";
    EXPECT_FALSE(refresh.amountNeedsRepaint(0.5, false, 10.04)) << "idle: no repaint";
    EXPECT_TRUE(refresh.amountNeedsRepaint(0.6, false, 10.08)) << "automation moved the knob";
    EXPECT_FALSE(refresh.amountNeedsRepaint(0.6, false, 10.12));
    EXPECT_TRUE(refresh.amountNeedsRepaint(0.6, true, 10.16)) << "an armed drag repaints every tick";
    EXPECT_FALSE(refresh.amountNeedsRepaint(std::numeric_limits<double>::quiet_NaN(), false, 10.2) &&
                 refresh.lastPaintedAmount() != 0.0)
        << "a non-finite amount shows as 0";
    EXPECT_EQ(refresh.lastPaintedAmount(), 0.0);

    refresh.markActivity(20.0);
    int repaints = 0;
    for (int tick = 0; tick < 25; ++tick) // ticks at 20.01, 20.05, ..., 20.97
        repaints += refresh.amountNeedsRepaint(0.0, false, 20.01 + 0.04 * tick) ? 1 : 0;
    EXPECT_EQ(repaints, 8) << "seven ticks inside 0.28 s, one that reaches the deadline, then nothing";
    EXPECT_EQ(refresh.flashDeadline(), 0.0);

    EXPECT_FALSE(refresh.powerChanged(false));
    EXPECT_TRUE(refresh.powerChanged(true));
    EXPECT_FALSE(refresh.powerChanged(true));
    EXPECT_TRUE(refresh.cachedBypass());
}

TEST(ValueEntry, CaretKeysMoveAndExtendTheSelection)
{
    struct Case {
        const char* what;
        CaretKey key;
        bool shift;
        TextSelection selection;
        bool caretAtStart;
        TextSelection expected;
    };
    const Case cases[] = {
        {"Left from the end", CaretKey::left, false, {3, 3}, false, {2, 2}},
        {"Left at 0 stays", CaretKey::left, false, {0, 0}, false, {0, 0}},
        {"Left collapses a selection to its start", CaretKey::left, false, {1, 3}, false, {1, 1}},
        {"Right collapses a selection to its end", CaretKey::right, false, {0, 2}, true, {2, 2}},
        {"Right at the end stays", CaretKey::right, false, {3, 3}, false, {3, 3}},
        {"Shift+Left extends left from the caret end", CaretKey::left, true, {3, 3}, false, {3, 2}},
        {"Shift+Left again, caret now at the start", CaretKey::left, true, {2, 3}, true, {3, 1}},
        {"Shift+Right from a caret at the end", CaretKey::right, true, {1, 2}, false, {1, 3}},
        {"Shift+Home selects back to 0", CaretKey::home, true, {2, 2}, false, {2, 0}},
        {"End", CaretKey::end, false, {0, 1}, false, {3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(moveCaret(c.key, c.shift, c.selection, c.caretAtStart, 3), c.expected);
    }
    EXPECT_EQ(selectionAfterRefresh({0, 4}, 4, 3), (TextSelection{0, 3})) << "a full selection stays full";
    EXPECT_EQ(selectionAfterRefresh({1, 2}, 4, 3), (TextSelection{1, 2}));
}

TEST(ValueEntry, HostKeysForwardedToTheBox)
{
    using A = EntryKey::Action;
    struct Case {
        const char* what;
        char16_t character;
        std::int16_t keyCode;
        std::int16_t modifiers;
        A action;
        char16_t typed;
    };
    const Case cases[] = {
        {"Ctrl+A", u'a', 0, vstmodifier::command, A::selectAll, 0},
        {"Ctrl+C as a control character", 3, 0, vstmodifier::command, A::copy, 0},
        {"Ctrl+Insert", 0, vstkey::insert, vstmodifier::command, A::copy, 0},
        {"Ctrl+Z", u'z', 0, vstmodifier::command, A::undo, 0},
        {"Ctrl+X", u'X', 0, vstmodifier::command, A::cut, 0},
        {"Ctrl+V", 22, 0, vstmodifier::command, A::paste, 0},
        {"Ctrl+Q", u'q', 0, vstmodifier::command, A::notHandled, 0},
        {"Alt+5", u'5', 0, vstmodifier::alternate, A::notHandled, 0},
        {"Tab by key code", 0, vstkey::tab, 0, A::tab, 0},
        {"Enter by character", 13, 0, 0, A::enter, 0},
        {"keypad Enter", 0, vstkey::keypadEnter, 0, A::enter, 0},
        {"Esc by character", 27, 0, 0, A::escape, 0},
        {"Backspace by character", 8, 0, 0, A::backspace, 0},
        {"Left", 0, vstkey::left, vstmodifier::shift, A::caret, 0},
        {"Delete", 0, vstkey::del, 0, A::deleteForward, 0},
        {"Shift+Delete cuts", 0, vstkey::del, vstmodifier::shift, A::cut, 0},
        {"Shift+Insert pastes", 0, vstkey::insert, vstmodifier::shift, A::paste, 0},
        {"a digit", u'7', 0, 0, A::typeCharacter, u'7'},
        {"keypad 3 without a character", 0, vstkey::numpad0 + 3, 0, A::typeCharacter, u'3'},
        {"keypad minus", 0, vstkey::subtract, 0, A::typeCharacter, u'-'},
        {"keypad point", 0, vstkey::decimal, 0, A::typeCharacter, u'.'},
        {"Space without a character", 0, vstkey::space, 0, A::typeCharacter, u' '},
        {"a control character", 2, 0, 0, A::notHandled, 0},
        {"DEL character", 127, 0, 0, A::notHandled, 0},
        {"Up is no box key", 0, vstkey::up, 0, A::notHandled, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EntryKey key = classifyEntryKey(c.character, c.keyCode, c.modifiers);
        EXPECT_EQ(key.action, c.action);
        if (c.action == A::typeCharacter) {
            EXPECT_EQ(key.character, c.typed);
        }
    }
    EXPECT_EQ(classifyEntryKey(0, vstkey::home, 0).caret, CaretKey::home);
    EXPECT_EQ(virtualKeyOf(0, u' ', KeyFallback::keyUp), VirtualKey::space);
    EXPECT_EQ(virtualKeyOf(0, 27, KeyFallback::keyUp), VirtualKey::none);
    EXPECT_EQ(virtualKeyOf(0, 8, KeyFallback::keyDown), VirtualKey::none);
}

TEST(ViewControls, SceneAndTopBarHitTests)
{
    struct SceneCase {
        double sx, sy;
        SceneHit hit;
    };
    const SceneCase scene[] = {
        {217, 167, SceneHit::power},    {194, 151, SceneHit::power}, {239.9, 196.9, SceneHit::power},
        {240, 160, SceneHit::nothing},  {133, 129, SceneHit::knob},  {133, 81, SceneHit::knob},      // on the rim
        {133, 80.9, SceneHit::nothing}, {98, 181, SceneHit::knob},   {167.9, 203.9, SceneHit::knob}, // value text
        {168, 203, SceneHit::nothing},  {10, 10, SceneHit::nothing}, {-1, -1, SceneHit::nothing},
    };
    for (const SceneCase& c : scene)
        EXPECT_EQ(hitTestScene(c.sx, c.sy), c.hit) << c.sx << ", " << c.sy;

    using zel::updates::CheckStatus;
    struct BarCase {
        double bx, by;
        bool menuOpen;
        CheckStatus status;
        std::int32_t item;
    };
    const BarCase bar[] = {
        {290, 10, false, CheckStatus::idle, TopBarItem::help},
        {220, 10, false, CheckStatus::idle, TopBarItem::undo},
        {250, 29.9, false, CheckStatus::idle, TopBarItem::redo},
        {244, 10, false, CheckStatus::idle, TopBarItem::none},
        {220, 3.9, false, CheckStatus::idle, TopBarItem::none},
        {150, 120, false, CheckStatus::idle, TopBarItem::none}, // no menu entries while it is closed
        {220, 10, true, CheckStatus::idle, TopBarItem::none},   // Undo is not hit under the open menu
        {290, 10, true, CheckStatus::idle, TopBarItem::help},
        {84, 97, true, CheckStatus::idle, TopBarItem::userGuide},
        {306.9, 166.9, true, CheckStatus::idle, TopBarItem::reportIssue},
        {150, 170, true, CheckStatus::idle, TopBarItem::checkUpdates},
        {150, 198.9, true, CheckStatus::idle, TopBarItem::checkUpdates},
        {150, 199, true, CheckStatus::idle, TopBarItem::none},
        {88, 170, true, CheckStatus::idle, TopBarItem::none},
        {150, 60, true, CheckStatus::idle, TopBarItem::none}, // the product name
        {150, 170, true, CheckStatus::checking, TopBarItem::updateStatus},
        {150, 210, true, CheckStatus::upToDate, TopBarItem::updateStatus},
        {150, 228, true, CheckStatus::failed, TopBarItem::none},
        {150, 227.9, true, CheckStatus::updateAvailable, TopBarItem::updateStatus},
        {150, 228, true, CheckStatus::updateAvailable, TopBarItem::download},
        {299.9, 259.9, true, CheckStatus::updateAvailable, TopBarItem::download},
        {150, 260, true, CheckStatus::updateAvailable, TopBarItem::none},
    };
    for (const BarCase& c : bar)
        EXPECT_EQ(hitTestTopBar(c.bx, c.by, c.menuOpen, c.status), c.item)
            << c.bx << ", " << c.by << (c.menuOpen ? " menu open, status " : " menu closed, status ")
            << static_cast<int>(c.status);
}

TEST(ViewControls, TabAndMenuKeyOrders)
{
    using zel::updates::CheckStatus;
    EXPECT_EQ(nextTabFocus(-1, false), 0) << "Tab from nothing: the knob";
    EXPECT_EQ(nextTabFocus(-1, true), 3) << "Shift+Tab from nothing: Redo";
    std::int32_t focus = 0;
    for (std::int32_t expected : {1, 2, 3, 0})
        EXPECT_EQ(focus = nextTabFocus(focus, false), expected);
    EXPECT_EQ(nextTabFocus(0, true), 3);

    struct MenuCase {
        std::int32_t from;
        bool forward;
        CheckStatus status;
        std::int32_t to;
    };
    const MenuCase menu[] = {
        {6, true, CheckStatus::idle, 7},
        {7, true, CheckStatus::idle, 8},
        {8, true, CheckStatus::idle, 6},
        {6, false, CheckStatus::idle, 8},
        {8, true, CheckStatus::upToDate, 6}, // the result line is skipped
        {8, true, CheckStatus::updateAvailable, 10},
        {10, true, CheckStatus::updateAvailable, 6},
        {6, false, CheckStatus::updateAvailable, 10},
        {10, false, CheckStatus::updateAvailable, 8},
        {10, true, CheckStatus::checking, 6}, // Download gone while a new check runs
        {10, false, CheckStatus::checking, 8},
        {5, true, CheckStatus::idle, 6},
    };
    for (const MenuCase& c : menu)
        EXPECT_EQ(nextMenuFocus(c.from, c.forward, c.status), c.to)
            << c.from << (c.forward ? " forward" : " back") << ", status " << static_cast<int>(c.status);
    EXPECT_EQ(topBarItemOfMenuEntry(6), TopBarItem::userGuide);
    EXPECT_EQ(topBarItemOfMenuEntry(7), TopBarItem::reportIssue);
    EXPECT_EQ(topBarItemOfMenuEntry(8), TopBarItem::checkUpdates);
    EXPECT_EQ(topBarItemOfMenuEntry(10), TopBarItem::download);
    for (std::uint32_t key : {0x09u, 0x0Du, 0x1Bu, 0x23u, 0x24u, 0x25u, 0x26u, 0x27u, 0x28u})
        EXPECT_TRUE(isViewDialogKey(key)) << key;
    for (std::uint32_t key : {0x08u, 0x20u, 0x2Eu, 0x41u, 0x70u})
        EXPECT_FALSE(isViewDialogKey(key)) << key;
}

TEST(ViewControls, AccessibleChildrenNamesAndActions)
{
    using zel::updates::CheckStatus;
    EXPECT_EQ(accessibleChildCount(false, CheckStatus::updateAvailable), 5);
    EXPECT_EQ(accessibleChildCount(true, CheckStatus::idle), 8);
    EXPECT_EQ(accessibleChildCount(true, CheckStatus::checking), 8);
    EXPECT_EQ(accessibleChildCount(true, CheckStatus::upToDate), 9);
    EXPECT_EQ(accessibleChildCount(true, CheckStatus::failed), 9);
    EXPECT_EQ(accessibleChildCount(true, CheckStatus::updateAvailable), 10);

    const std::wstring names[] = {L"Vexlo",
                                  L"Vexlo",
                                  L"Power",
                                  L"Undo",
                                  L"Redo",
                                  L"Help",
                                  L"User guide",
                                  L"Report an issue",
                                  L"Check for updates",
                                  L"Could not check for updates.",
                                  L"Download"};
    for (std::int32_t id = 0; id <= 10; ++id)
        EXPECT_EQ(accessibleName(id, CheckStatus::failed), names[id]) << id;
    EXPECT_EQ(std::wstring(accessibleName(8, CheckStatus::checking)), L"Checking...");
    EXPECT_EQ(std::wstring(accessibleName(9, CheckStatus::upToDate)), L"You're up to date.");
    EXPECT_EQ(std::wstring(accessibleName(9, CheckStatus::updateAvailable)), L"A new version is available.");
    EXPECT_EQ(accessibleName(11, CheckStatus::idle), nullptr);

    EXPECT_EQ(accessibleDefaultAction(0), nullptr);
    EXPECT_EQ(std::wstring(accessibleDefaultAction(1)), L"Edit signed amount");
    EXPECT_EQ(std::wstring(accessibleDefaultAction(2)), L"Toggle power");
    EXPECT_EQ(std::wstring(accessibleDefaultAction(3)), L"Undo");
    EXPECT_EQ(std::wstring(accessibleDefaultAction(4)), L"Redo");
    for (std::int32_t id : {5, 6, 7, 8, 10})
        EXPECT_EQ(std::wstring(accessibleDefaultAction(id)), L"Press") << id;
    EXPECT_EQ(accessibleDefaultAction(9), nullptr);
    EXPECT_EQ(accessibleDefaultAction(-1), nullptr);
}

TEST(ViewControls, AccessibleLocationsAndHitTest)
{
    using zel::updates::CheckStatus;
    struct Case {
        std::int32_t id;
        double width, height;
        ClientRect rect;
    };
    const double barScene = 34.0; // at 314 wide the bar is 34 px, the scene 265 px high
    const Case cases[] = {
        {0, 314, 299, {0, 0, 314, 299}},
        {1, 314, 299, {73 * 314 / 262.0, barScene + 69 * 265 / 221.0, 120 * 314 / 262.0, 135 * 265 / 221.0}},
        {2, 314, 299, {194 * 314 / 262.0, barScene + 151 * 265 / 221.0, 46 * 314 / 262.0, 46 * 265 / 221.0}},
        {5, 314, 299, {278, 4, 28, 26}},
        {5, 628, 598, {556, 8, 56, 52}},
        {9, 314, 299, {89, 199, 211, 29}},
        {10, 471, 449, {89 * 1.5, 228 * 1.5, 211 * 1.5, 32 * 1.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto r = accessibleLocation(c.id, c.width, c.height);
        ASSERT_TRUE(r.has_value());
        EXPECT_NEAR(r->left, c.rect.left, 1e-9);
        EXPECT_NEAR(r->top, c.rect.top, 1e-9);
        EXPECT_NEAR(r->width, c.rect.width, 1e-9);
        EXPECT_NEAR(r->height, c.rect.height, 1e-9);
    }
    EXPECT_FALSE(accessibleLocation(11, 314, 299).has_value());
    EXPECT_FALSE(accessibleLocation(-1, 314, 299).has_value());

    struct HitCase {
        double x, y;
        bool menuOpen;
        CheckStatus status;
        std::optional<std::int32_t> child;
    };
    const HitCase hits[] = {
        {260, 234, false, CheckStatus::idle, 2},            // the power switch
        {159, 189, false, CheckStatus::idle, 1},            // the knob's centre
        {130, 260, false, CheckStatus::idle, 1},            // its value text
        {150, 17, false, CheckStatus::idle, 0},             // empty top-bar space
        {10, 290, false, CheckStatus::idle, 0},             // empty scene
        {290, 5, false, CheckStatus::idle, 5},              // the top rows of Help belong to it
        {220, 17, false, CheckStatus::idle, 3},             // Undo
        {250, 17, true, CheckStatus::idle, 0},              // not under the open menu
        {150, 240, true, CheckStatus::updateAvailable, 10}, // Download
        {150, 210, true, CheckStatus::updateAvailable, 9},  // the result line
        {150, 180, true, CheckStatus::checking, 8},         // "Checking...": no result line yet
        {-1, 100, false, CheckStatus::idle, std::nullopt},  // left of the view
        {100, -0.5, false, CheckStatus::idle, std::nullopt},
        {314, 100, false, CheckStatus::idle, std::nullopt},
        {100, 299, false, CheckStatus::idle, std::nullopt},
    };
    for (const HitCase& c : hits)
        EXPECT_EQ(accessibleHitTest(c.x, c.y, 314, 299, c.menuOpen, c.status), c.child) << c.x << ", " << c.y;
}
