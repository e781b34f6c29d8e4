// Compiled into the Windows module itself (like the module entry points): registers the editor's
// view factory with the effect while the module loads, before any host can call createView.
#include "editor/knob_view.h"
#include "plugin/view_factory.h"

namespace {

const bool viewFactoryRegistered = [] {
    zel::oneknob::setViewFactory(&zel::oneknob::KnobView::create);
    return true;
}();

} // namespace
