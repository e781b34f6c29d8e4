// The screenshot comparison of the editor's Windows tests (GoogleTest expectations).
#include "view_fixture_win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace zel::oneknob::testing {

namespace {

std::wstring directoryFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::wstring(value, value + std::strlen(value)) : std::wstring();
}

} // namespace

void checkPicture(AttachedView& editor, const std::string& name)
{
    pumpMessages(60);
    const zel::conformance::Picture shot = editor.picture();
    ASSERT_FALSE(shot.empty());
    const std::wstring wideName(name.begin(), name.end());
    const std::wstring saveTo = directoryFromEnvironment("VEXLO_EDITOR_SCREENSHOTS");
    if (!saveTo.empty()) {
        EXPECT_TRUE(zel::conformance::savePng(shot, saveTo + L"\\" + wideName + L".png"));
    }
    const std::wstring references = directoryFromEnvironment("VEXLO_EDITOR_REFERENCES");
    ASSERT_FALSE(references.empty()) << "VEXLO_EDITOR_REFERENCES names the reference folder";
    const zel::conformance::Picture reference = zel::conformance::loadPng(references + L"\\" + wideName + L".png");
    ASSERT_FALSE(reference.empty()) << "no reference " << name << ".png";
    const zel::conformance::PictureDifference d = zel::conformance::comparePictures(shot, reference);
    EXPECT_TRUE(zel::conformance::withinScreenshotTolerance(d))
        << name << ": " << d.fractionOff * 100.0 << " % of pixels off, mean difference " << d.meanAbsolute;
}

} // namespace zel::oneknob::testing
