#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

#include "feed_fixtures.h"
#include "session_fakes.h"
#include "updates/page_address.h"
#include "updates/session.h"

namespace zel::updates {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::ScriptedFetch;

// Runs the work that the platform was handed, as the worker thread would.
void runSubmitted(FakePlatform& platform, Fetch& fetch)
{
    ASSERT_EQ(platform.submitted.size(), 1u);
    auto work = std::move(platform.submitted.front());
    platform.submitted.clear();
    runCheckWork(std::move(work), platform.manualClock, fetch);
    platform.pins = 0; // the thread pool releases the pin after the work returns
}

class SessionTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Every test must leave the process-wide flag clear for the next one.
        EXPECT_FALSE(Session::anyCheckRunning());
    }
    FakePlatform platform;
};

TEST_F(SessionTest, ReportsTheOutcomeOnceAndThenForgetsTheJob)
{
    for (const CheckStatus outcome : {CheckStatus::updateAvailable, CheckStatus::upToDate, CheckStatus::failed}) {
        SCOPED_TRACE(static_cast<int>(outcome));
        Session session(platform);
        ASSERT_TRUE(session.start(testing::thisBuild()));
        EXPECT_EQ(platform.pins, 1);
        EXPECT_EQ(session.poll(), CheckStatus::checking);
        EXPECT_FALSE(session.start(testing::thisBuild())) << "a watched job refuses a second start";

        ScriptedFetch fetch(outcome, &platform.manualClock, 300ms);
        runSubmitted(platform, fetch);
        EXPECT_EQ(fetch.runs, 1);
        EXPECT_EQ(session.poll(), outcome);
        EXPECT_FALSE(session.watching());
        EXPECT_EQ(session.poll(), CheckStatus::idle);
    }
}

TEST_F(SessionTest, FetchAnswersOtherThanAnOutcomeBecomeFailed)
{
    for (const CheckStatus odd : {CheckStatus::idle, CheckStatus::checking, static_cast<CheckStatus>(77)}) {
        Session session(platform);
        ASSERT_TRUE(session.start(testing::thisBuild()));
        ScriptedFetch fetch(odd);
        runSubmitted(platform, fetch);
        EXPECT_EQ(session.poll(), CheckStatus::failed);
    }
}

TEST_F(SessionTest, DeadlineTurnsASilentJobIntoFailedForGood)
{
    Session session(platform);
    ASSERT_TRUE(session.start(testing::thisBuild()));
    platform.manualClock.time += 4999ms;
    EXPECT_EQ(session.poll(), CheckStatus::checking);
    platform.manualClock.time += 1ms;
    EXPECT_EQ(session.poll(), CheckStatus::failed);
    EXPECT_FALSE(session.watching());

    // The late work must not run the fetch, nor store anything, and must free the flag.
    std::weak_ptr<Session::Job> job = platform.submitted.front();
    ScriptedFetch fetch(CheckStatus::upToDate);
    runSubmitted(platform, fetch);
    EXPECT_EQ(fetch.runs, 0);
    EXPECT_TRUE(job.expired()) << "both references are gone";
}

TEST_F(SessionTest, AnOutcomeThatArrivesAfterTheDeadlineIsDiscarded)
{
    Session session(platform);
    ASSERT_TRUE(session.start(testing::thisBuild()));
    std::shared_ptr<Session::Job> job = platform.submitted.front();
    ScriptedFetch slow(CheckStatus::upToDate, &platform.manualClock, 6s);
    runSubmitted(platform, slow);
    EXPECT_EQ(slow.runs, 1);
    EXPECT_EQ(job->result.load(), static_cast<std::int32_t>(CheckStatus::checking));
    EXPECT_EQ(session.poll(), CheckStatus::failed);
}

TEST_F(SessionTest, CancelStopsWatchingAndTheWorkEndsQuietly)
{
    Session session(platform);
    ASSERT_TRUE(session.start(testing::thisBuild()));
    std::shared_ptr<Session::Job> job = platform.submitted.front();
    session.cancel();
    EXPECT_FALSE(session.watching());
    EXPECT_TRUE(job->cancelled.load());
    EXPECT_EQ(session.poll(), CheckStatus::idle);
    EXPECT_TRUE(Session::anyCheckRunning()) << "the work has not ended yet";
    EXPECT_FALSE(session.start(testing::thisBuild())) << "one check at a time, even after cancel";

    ScriptedFetch fetch(CheckStatus::upToDate);
    runSubmitted(platform, fetch);
    EXPECT_EQ(fetch.runs, 0);
    EXPECT_EQ(job->result.load(), static_cast<std::int32_t>(CheckStatus::checking));
    EXPECT_TRUE(session.start(testing::thisBuild())) << "free again once the work has ended";
    session.cancel();
    runSubmitted(platform, fetch);
}

TEST_F(SessionTest, OneCheckAtATimeAcrossSessions)
{
    Session first(platform);
    Session second(platform);
    ASSERT_TRUE(first.start(testing::thisBuild()));
    EXPECT_FALSE(second.start(testing::thisBuild()));
    EXPECT_EQ(platform.submitted.size(), 1u);
    EXPECT_EQ(platform.pins, 1);

    // Polled to completion but the work still running: the flag still holds.
    ScriptedFetch fetch(CheckStatus::upToDate);
    auto work = platform.submitted.front();
    platform.submitted.clear();
    work->result.store(static_cast<std::int32_t>(CheckStatus::upToDate));
    EXPECT_EQ(first.poll(), CheckStatus::upToDate);
    EXPECT_FALSE(second.start(testing::thisBuild()));
    runCheckWork(std::move(work), platform.manualClock, fetch);

    EXPECT_TRUE(second.start(testing::thisBuild()));
    second.cancel();
    runSubmitted(platform, fetch);
}

TEST_F(SessionTest, DestructionCancels)
{
    std::shared_ptr<Session::Job> job;
    {
        Session session(platform);
        ASSERT_TRUE(session.start(testing::thisBuild()));
        job = platform.submitted.front();
    }
    EXPECT_TRUE(job->cancelled.load());
    ScriptedFetch fetch(CheckStatus::upToDate);
    runSubmitted(platform, fetch);
}

TEST_F(SessionTest, RefusedStartsLeaveNothingBehind)
{
    CheckRequest badSlug = testing::thisBuild();
    badSlug.slug = "Vexlo";
    CheckRequest noSequence = testing::thisBuild();
    noSequence.sequence = 0;
    for (const CheckRequest& request : {badSlug, noSequence}) {
        Session session(platform);
        EXPECT_FALSE(session.start(request));
        EXPECT_FALSE(Session::anyCheckRunning());
    }

    platform.pinWorks = false;
    {
        Session session(platform);
        EXPECT_FALSE(session.start(testing::thisBuild()));
        EXPECT_FALSE(session.watching());
        EXPECT_FALSE(Session::anyCheckRunning());
    }
    platform.pinWorks = true;
    platform.submitWorks = false;
    {
        Session session(platform);
        EXPECT_FALSE(session.start(testing::thisBuild()));
        EXPECT_EQ(platform.pins, 0) << "the pin is released when submission fails";
        EXPECT_FALSE(Session::anyCheckRunning());
    }
}

class ThrowingFetch final : public Fetch {
public:
    CheckStatus run(const Session::Job&, const Clock&) override { throw std::runtime_error("network"); }
};

TEST_F(SessionTest, AThrowingFetchIsAFailure)
{
    Session session(platform);
    ASSERT_TRUE(session.start(testing::thisBuild()));
    ThrowingFetch fetch;
    runSubmitted(platform, fetch);
    EXPECT_EQ(session.poll(), CheckStatus::failed);
}

TEST(RemainingMilliseconds, CountsAStartedMillisecondAsWhole)
{
    Session::Job job;
    const SteadyTime start{std::chrono::seconds(50)};
    job.deadline = start + checkTimeLimit;
    const struct {
        std::chrono::nanoseconds elapsed;
        std::int64_t remaining;
    } cases[] = {
        {0ns, 5000}, {1ns, 5000}, {1ms, 4999}, {4999ms, 1}, {4999999999ns, 1}, {5s, 0}, {6s, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        EXPECT_EQ(remainingMilliseconds(job, start + c.elapsed), c.remaining);
    }
    job.cancelled = true;
    EXPECT_EQ(remainingMilliseconds(job, start), 0);
}

TEST(ProductPageAddress, AcceptsOnlyTheProductPagePrefixAndASlugLikeTail)
{
    const std::string prefix = productPagePrefix();
    EXPECT_TRUE(prefix.starts_with("https://") && prefix.ends_with("/#/plugins/"));
    EXPECT_TRUE(isValidProductPageAddress(prefix + "vexlo"));
    EXPECT_TRUE(isValidProductPageAddress(prefix + "wefty-e2"));
    EXPECT_TRUE(isValidProductPageAddress(prefix + std::string(100 - prefix.size(), 'a')));
    EXPECT_FALSE(isValidProductPageAddress(prefix + std::string(101 - prefix.size(), 'a')));
    EXPECT_FALSE(isValidProductPageAddress(prefix));
    for (const char* tail : {"Vexlo", "vex lo", "vexlo/../x", "vexlo?x=1", "vexlo#", "v%41"}) {
        EXPECT_FALSE(isValidProductPageAddress(prefix + tail)) << tail;
    }
    EXPECT_FALSE(isValidProductPageAddress("http" + prefix.substr(5) + "vexlo"));
    EXPECT_FALSE(isValidProductPageAddress("https://www.example.net/#/plugins/vexlo"));
    EXPECT_FALSE(isValidProductPageAddress(""));
}

} // namespace
} // namespace zel::updates

#include "updates/response_rules.h"

namespace zel::updates {
namespace {

TEST(ResponseRules, ContentType)
{
    const struct {
        const char* value;
        bool accepted;
    } cases[] = {
        {"application/json", true},
        {"Application/JSON; Charset=UTF-8", true},
        {"application/json;charset=\"utf-8\"", true},
        {" \tapplication/json \t;\t charset=utf-8 ", true},
        {"text/json", false},
        {"application/json; charset=iso-8859-1", false},
        {"application/json; charset=utf-8; x=y", false},
        {"application/json;", false},
        {"application/json; charset = utf-8", false},
        {"application/jsonx", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(acceptableContentType(c.value), c.accepted) << c.value;
    }
}

TEST(ResponseRules, ContentEncodingAndLength)
{
    EXPECT_TRUE(acceptableContentEncoding("identity"));
    EXPECT_TRUE(acceptableContentEncoding("IDENTITY"));
    for (const char* refused : {"gzip", "identity, gzip", " identity", ""}) {
        EXPECT_FALSE(acceptableContentEncoding(refused)) << refused;
    }

    EXPECT_EQ(announcedContentLength("1"), 1u);
    EXPECT_EQ(announcedContentLength("16384"), 16384u);
    EXPECT_EQ(announcedContentLength("00010"), 10u);
    for (const char* refused : {"", "0", "16385", "99999999999999999999999", "-1", "+5", "10 ", "1e3"}) {
        EXPECT_FALSE(announcedContentLength(refused).has_value()) << refused;
    }
}

} // namespace
} // namespace zel::updates
