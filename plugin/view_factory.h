#pragma once
// The hook through which the effect's createView("editor") reaches an editor without knowing any
// window system. A platform's editor registers its factory once while the module loads (Windows:
// the editor's registration file compiled into the module, like the module entry points); where
// none is registered (Linux) createView answers null.

#include "plugin/knob_client.h"

namespace Steinberg {
class IPlugView;
namespace Vst {
class IEditController;
}
} // namespace Steinberg

namespace zel::oneknob {

/// Creates the editor view for an effect, given its KnobClient and its controller (of which the
/// view keeps a counted reference). Returns the view with one reference for the caller, or null.
using ViewFactory = Steinberg::IPlugView* (*)(KnobClient& client, Steinberg::Vst::IEditController& owner) noexcept;

/// Sets (or, with null, clears) the process's editor factory. Module load time, or tests.
void setViewFactory(ViewFactory factory) noexcept;
/// The registered factory, or null.
ViewFactory viewFactory() noexcept;

} // namespace zel::oneknob
