// Checklist row 6.8 E1 on every platform: which view names give an editor. The Windows build has
// one; the Linux build has none yet, and null is a valid answer there. The editor's window checks
// (E2-E10, H7) are in checks_editor_win32.cpp.
#include "harness.h"
#include "host_objects.h"
#include "module.h"

#include "pluginterfaces/gui/iplugview.h"

using namespace Steinberg;
using namespace zel::conformance;

VEXLO_CHECK(850, "E1", "createView with \"editor\", null, \"setup\" and an empty name")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    IPlugView* editor = fx.controller->createView("editor");
#ifdef _WIN32
    EXPECT(editor != nullptr, "the Windows build gives its editor");
#else
    EXPECT(editor == nullptr, "the Linux build has no editor");
#endif
    if (editor != nullptr)
        editor->release();
    for (const char* name : {static_cast<const char*>(nullptr), "setup", "", "Editor"}) {
        IPlugView* other = fx.controller->createView(name);
        EXPECT(other == nullptr, "a view for '", name != nullptr ? name : "(null)", "'");
        if (other != nullptr)
            other->release();
    }
}
