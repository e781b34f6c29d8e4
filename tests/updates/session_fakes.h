#pragma once
// A platform for Session tests: a clock the test moves by hand, a module pin that can be made
// to fail, and a submission that only keeps the work's reference so the test runs it later.
#include <memory>
#include <vector>

#include "updates/session.h"

namespace zel::updates::testing {

class ManualClock final : public Clock {
public:
    SteadyTime now() const noexcept override { return time; }
    SteadyTime time{std::chrono::seconds(1000)};
};

class FakePlatform final : public Session::Platform {
public:
    const Clock& clock() const noexcept override { return manualClock; }
    bool pinModule(void*& pin) noexcept override
    {
        if (!pinWorks) {
            return false;
        }
        ++pins;
        pin = &pins;
        return true;
    }
    void unpinModule(void* pin) noexcept override
    {
        if (pin == &pins) {
            --pins;
        }
    }
    bool submit(std::shared_ptr<Session::Job>& work) noexcept override
    {
        if (!submitWorks) {
            return false;
        }
        submitted.push_back(std::move(work));
        return true;
    }

    ManualClock manualClock;
    bool pinWorks = true;
    bool submitWorks = true;
    int pins = 0; // module references held
    std::vector<std::shared_ptr<Session::Job>> submitted;
};

// A fetch that answers a fixed status, optionally moving the clock while it "runs".
class ScriptedFetch final : public Fetch {
public:
    explicit ScriptedFetch(CheckStatus answer, ManualClock* clock = nullptr, std::chrono::milliseconds takes = {})
        : answer_(answer), clock_(clock), takes_(takes)
    {}
    CheckStatus run(const Session::Job&, const Clock&) override
    {
        ++runs;
        if (clock_) {
            clock_->time += takes_;
        }
        return answer_;
    }
    int runs = 0;

private:
    CheckStatus answer_;
    ManualClock* clock_;
    std::chrono::milliseconds takes_;
};

} // namespace zel::updates::testing
