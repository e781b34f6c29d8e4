#include "view_fixture_win32.h"

using namespace Steinberg;

namespace zel::oneknob::testing {

namespace {

bool recordPage(HWND, const wchar_t* address)
{
    openedPages().emplace_back(address);
    return true;
}

bool recordReportLink(HWND, const wchar_t* link)
{
    openedReportLinks().emplace_back(link);
    return true;
}

/// A fetch that answers what the test decided.
class DecidedFetch final : public updates::Fetch {
public:
    explicit DecidedFetch(updates::CheckStatus outcome) : outcome_(outcome) {}
    updates::CheckStatus run(const updates::Session::Job&, const updates::Clock&) override { return outcome_; }

private:
    updates::CheckStatus outcome_;
};

} // namespace

std::vector<std::wstring>& openedPages()
{
    static std::vector<std::wstring> pages;
    return pages;
}

std::vector<std::wstring>& openedReportLinks()
{
    static std::vector<std::wstring> links;
    return links;
}

bool HeldUpdateChecks::submit(std::shared_ptr<updates::Session::Job>& work) noexcept
{
    try {
        waiting_.push_back(std::move(work));
        return true;
    } catch (...) {
        return false;
    }
}

void HeldUpdateChecks::finish(updates::CheckStatus outcome)
{
    DecidedFetch fetch(outcome);
    for (auto& job : waiting_)
        updates::runCheckWork(std::move(job), clock_, fetch); // ends by clearing the one-check flag
    waiting_.clear();
}

AttachedView::AttachedView(updates::Session::Platform* updatePlatform)
{
    created_ = Effect::create(nullptr);
    if (created_ == nullptr)
        return;
    auto* component = static_cast<Vst::IComponent*>(created_);
    effect_ = static_cast<Effect*>(component);
    component->initialize(nullptr);
    ViewServices services;
    services.updatePlatform = updatePlatform != nullptr ? updatePlatform : &checks_;
    services.openPage = &recordPage;
    services.openReportLink = &recordReportLink;
    view_ = static_cast<KnobView*>(KnobView::create(*effect_, *effect_, services));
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
