#include "plugin/view_factory.h"

#include <atomic>

namespace zel::oneknob {
namespace {

// Written once while the module loads, read by createView on the host's UI thread.
std::atomic<ViewFactory> registeredFactory{nullptr};

} // namespace

void setViewFactory(ViewFactory factory) noexcept { registeredFactory.store(factory, std::memory_order_release); }

ViewFactory viewFactory() noexcept { return registeredFactory.load(std::memory_order_acquire); }

} // namespace zel::oneknob
