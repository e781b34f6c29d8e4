#pragma once
// One background update check: the Session that the editor's UpdateCheckState owns, the Job it
// shares with the worker, and the worker's body. The platform parts (monotonic clock, module
// pin, thread submission, the HTTPS fetch) are injected, so this logic runs without Windows.
//
// Threads: Session runs on the editor's thread only. The worker shares with it only the job's
// atomics (cancelled, result) and the request, which is immutable after start. One process-wide
// atomic flag allows one check at a time across all editors of all instances.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "updates/check_status.h"
#include "updates/feed.h"

namespace zel::updates {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = std::chrono::time_point<SteadyClock, std::chrono::nanoseconds>;

inline constexpr std::chrono::seconds checkTimeLimit{5};

class Clock {
public:
    virtual ~Clock() = default;
    virtual SteadyTime now() const noexcept = 0;
};

// The steady clock of the running system.
class SystemClock final : public Clock {
public:
    SteadyTime now() const noexcept override { return SteadyClock::now(); }
};

class Session {
public:
    struct Job {
        CheckRequest request;               // copied at start, never written afterwards
        SteadyTime deadline;                // start + 5 s
        void* modulePin = nullptr;          // counted module reference, released by the worker
        std::atomic<bool> cancelled{false}; // set by the Session when it stops watching
        std::atomic<std::int32_t> result{static_cast<std::int32_t>(CheckStatus::checking)};
    };

    // What start needs from the platform. All calls come from the editor's thread.
    class Platform {
    public:
        virtual ~Platform() = default;
        virtual const Clock& clock() const noexcept = 0;
        // Takes a counted reference on the module that holds this code; false on failure.
        virtual bool pinModule(void*& pin) noexcept = 0;
        virtual void unpinModule(void* pin) noexcept = 0;
        // Hands the work its own reference to the job and schedules it. On success the work owns
        // the reference and must end with runCheckWork; on failure it has not taken it.
        virtual bool submit(std::shared_ptr<Job>& work) noexcept = 0;
    };

    explicit Session(Platform& platform) noexcept : platform_(platform) {}
    ~Session() { cancel(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts a check; false when one is watched already, the request is invalid, another check
    // runs anywhere in the process, or pinning or submission failed (then nothing is left behind).
    bool start(const CheckRequest& request) noexcept;
    // Checking while the job is within its time; otherwise its outcome (Failed when the deadline
    // passed without one), after which the Session no longer watches the job. Idle without a job.
    CheckStatus poll() noexcept;
    // Stops watching; the work ends quietly at its next time check.
    void cancel() noexcept;

    bool watching() const noexcept { return job_ != nullptr; }
    // True from a successful start until that check's work has ended.
    static bool anyCheckRunning() noexcept;

private:
    Platform& platform_;
    std::shared_ptr<Job> job_;
};

// Whole milliseconds left before the job's deadline (a started millisecond counts as a whole
// one), 0 when the job is cancelled or the time is up.
std::int64_t remainingMilliseconds(const Session::Job& job, SteadyTime now) noexcept;

// The fetch: performs the exchange and evaluates the body; returns Failed on any problem.
class Fetch {
public:
    virtual ~Fetch() = default;
    virtual CheckStatus run(const Session::Job& job, const Clock& clock) = 0;
};

// The worker's body, after the platform has arranged the module pin's release: runs the fetch
// while time remains, stores its outcome only if the job is still watched and within its time,
// drops the work's reference and clears the process-wide flag. Never throws.
void runCheckWork(std::shared_ptr<Session::Job> work, const Clock& clock, Fetch& fetch) noexcept;

} // namespace zel::updates
