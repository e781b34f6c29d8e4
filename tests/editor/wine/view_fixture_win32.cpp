#include "view_fixture_win32.h"

using namespace Steinberg;

namespace zel::oneknob::testing {

AttachedView::AttachedView()
{
    created_ = Effect::create(nullptr);
    if (created_ == nullptr)
        return;
    auto* component = static_cast<Vst::IComponent*>(created_);
    effect_ = static_cast<Effect*>(component);
    component->initialize(nullptr);
    view_ = static_cast<KnobView*>(KnobView::create(*effect_, *effect_));
    if (view_ == nullptr)
        return;
    attached_ = view_->attached(host_.handle(), kPlatformTypeHWND) == kResultOk;
    pumpMessages(30);
}

AttachedView::~AttachedView()
{
    if (view_ != nullptr) {
        view_->removed();
        view_->release();
    }
    if (created_ != nullptr) {
        auto* component = static_cast<Vst::IComponent*>(created_);
        component->terminate();
        component->release();
    }
}

bool AttachedView::setScale(float scale) { return view_->setContentScaleFactor(scale) == kResultOk; }

Picture AttachedView::picture()
{
    ViewRect size;
    view_->getSize(&size);
    return conformance::printWindow(window(), size.getWidth(), size.getHeight());
}

} // namespace zel::oneknob::testing
