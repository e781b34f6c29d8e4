#pragma once
// The module's plug-in factory with its one class, "ZEL Vexlo".

#include "pluginterfaces/base/ipluginbase.h"

namespace zel::oneknob {

/// What GetPluginFactory returns: a new reference to the module's factory. The first call (and
/// the first after the factory was destroyed) creates a factory and registers the class on it;
/// later calls add a reference to the existing one. Thread-safe.
Steinberg::IPluginFactory* acquirePluginFactory() noexcept;

/// The class identifier as the 16 bytes of this platform's TUID layout.
const char* effectClassId() noexcept;

} // namespace zel::oneknob
