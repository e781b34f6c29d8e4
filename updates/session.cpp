#include "updates/session.h"

namespace zel::updates {
namespace {

// Set by the exchange in start, cleared with a release store when the work ends (or start fails).
std::atomic<bool> checkRunning{false};

} // namespace

bool Session::anyCheckRunning() noexcept { return checkRunning.load(std::memory_order_acquire); }

bool Session::start(const CheckRequest& request) noexcept
{
    if (job_ || !isValidSlug(request.slug) || request.sequence == 0) {
        return false;
    }
    if (checkRunning.exchange(true, std::memory_order_acq_rel)) {
        return false;
    }
    std::shared_ptr<Job> job;
    try {
        job = std::make_shared<Job>();
        job->request = request;
    } catch (...) {
        checkRunning.store(false, std::memory_order_release);
        return false;
    }
    job->deadline = platform_.clock().now() + checkTimeLimit;
    if (!platform_.pinModule(job->modulePin)) {
        checkRunning.store(false, std::memory_order_release);
        return false;
    }
    std::shared_ptr<Job> work = job;
    if (!platform_.submit(work)) {
        work.reset();
        platform_.unpinModule(job->modulePin);
        checkRunning.store(false, std::memory_order_release);
        return false;
    }
    job_ = std::move(job);
    return true;
}

CheckStatus Session::poll() noexcept
{
    if (!job_) {
        return CheckStatus::idle;
    }
    auto result = static_cast<CheckStatus>(job_->result.load(std::memory_order_acquire));
    if (result == CheckStatus::checking) {
        if (remainingMilliseconds(*job_, platform_.clock().now()) > 0) {
            return CheckStatus::checking;
        }
        job_->cancelled.store(true, std::memory_order_release);
        result = CheckStatus::failed;
    }
    job_.reset();
    return result;
}

void Session::cancel() noexcept
{
    if (job_) {
        job_->cancelled.store(true, std::memory_order_release);
        job_.reset();
    }
}

std::int64_t remainingMilliseconds(const Session::Job& job, SteadyTime now) noexcept
{
    if (job.cancelled.load(std::memory_order_acquire) || now >= job.deadline) {
        return 0;
    }
    const auto left = job.deadline - now;
    return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

void runCheckWork(std::shared_ptr<Session::Job> work, const Clock& clock, Fetch& fetch) noexcept
{
    if (work) {
        auto outcome = CheckStatus::failed;
        if (remainingMilliseconds(*work, clock.now()) > 0) {
            try {
                outcome = fetch.run(*work, clock);
            } catch (...) {
                outcome = CheckStatus::failed;
            }
            if (outcome != CheckStatus::updateAvailable && outcome != CheckStatus::upToDate) {
                outcome = CheckStatus::failed;
            }
        }
        // A job that was abandoned (cancelled or out of time) keeps Checking; poll has already
        // turned it into Failed, or will when the deadline has passed.
        if (remainingMilliseconds(*work, clock.now()) > 0) {
            work->result.store(static_cast<std::int32_t>(outcome), std::memory_order_release);
        }
        work.reset();
    }
    checkRunning.store(false, std::memory_order_release);
}

} // namespace zel::updates
