// The Session against a real worker thread and the system clock: what crosses threads is only
// the job's atomics and its reference count (ThreadSanitizer watches this program).
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "feed_fixtures.h"
#include "updates/session.h"

namespace zel::updates {
namespace {

using namespace std::chrono_literals;

class ThreadPlatform final : public Session::Platform {
public:
    ~ThreadPlatform() override
    {
        for (std::thread& t : threads) {
            t.join();
        }
    }
    const Clock& clock() const noexcept override { return systemClock; }
    bool pinModule(void*& pin) noexcept override
    {
        pin = this;
        return true;
    }
    void unpinModule(void*) noexcept override {}
    bool submit(std::shared_ptr<Session::Job>& work) noexcept override
    {
        try {
            threads.emplace_back(
                [this, job = std::move(work)]() mutable { runCheckWork(std::move(job), systemClock, *fetch); });
            return true;
        } catch (...) {
            return false;
        }
    }

    SystemClock systemClock;
    Fetch* fetch = nullptr;
    std::vector<std::thread> threads;
};

// Reads the job's request on the worker while the editor thread polls and cancels.
class SleepyFetch final : public Fetch {
public:
    explicit SleepyFetch(std::chrono::milliseconds takes) : takes_(takes) {}
    CheckStatus run(const Session::Job& job, const Clock& clock) override
    {
        const auto until = clock.now() + takes_;
        while (clock.now() < until && remainingMilliseconds(job, clock.now()) > 0) {
            std::this_thread::sleep_for(1ms);
        }
        return job.request.slug == "vexlo" ? CheckStatus::upToDate : CheckStatus::failed;
    }

private:
    std::chrono::milliseconds takes_;
};

CheckStatus pollUntilDone(Session& session)
{
    CheckStatus status = CheckStatus::checking;
    while ((status = session.poll()) == CheckStatus::checking) {
        std::this_thread::sleep_for(5ms);
    }
    return status;
}

TEST(SessionThreads, PollsAResultFromAnotherThread)
{
    SleepyFetch fetch(30ms);
    ThreadPlatform platform;
    platform.fetch = &fetch;
    for (int round = 0; round < 20; ++round) {
        Session session(platform);
        while (!session.start(testing::thisBuild())) {
            std::this_thread::yield(); // the previous round's work may still be ending
        }
        EXPECT_EQ(pollUntilDone(session), CheckStatus::upToDate);
    }
}

TEST(SessionThreads, CancelWhileTheWorkRuns)
{
    SleepyFetch fetch(2s);
    ThreadPlatform platform;
    platform.fetch = &fetch;
    for (int round = 0; round < 10; ++round) {
        Session session(platform);
        while (!session.start(testing::thisBuild())) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        session.cancel();
        EXPECT_EQ(session.poll(), CheckStatus::idle);
    }
    for (std::thread& t : platform.threads) {
        t.join();
    }
    platform.threads.clear();
    EXPECT_FALSE(Session::anyCheckRunning());
}

} // namespace
} // namespace zel::updates
