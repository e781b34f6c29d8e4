#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed_fixtures.h"
#include "updates/feed.h"
#include "updates/guard.h"

namespace zel::updates {
namespace {

using testing::feed;
using testing::macRelease;
using testing::newer;
using testing::Release;

constexpr auto available = CheckStatus::updateAvailable;
constexpr auto upToDate = CheckStatus::upToDate;
constexpr auto failed = CheckStatus::failed;

Release with(void (*edit)(Release&))
{
    Release r;
    edit(r);
    return r;
}

std::string padded(std::string body, std::size_t size)
{
    body.append(size - body.size(), ' ');
    return body;
}

struct FeedCase {
    const char* name;
    std::string body;
    CheckStatus expected;
};

std::vector<FeedCase> feedCases()
{
    const Release current;
    const std::string minimal = feed({current});
    const Release macEntry = macRelease();
    Release beta = newer("5", "[0,3,1]");
    beta.channel = "\"beta\"";
    Release betaWithStableVersion = newer("5", "[3,0,0]");
    betaWithStableVersion.channel = "\"beta\"";
    Release newerNeedsOs = newer("3", "[2,1,0]");
    newerNeedsOs.minOs = "[11,0,0]";
    Release newerAtOsBoundary = newer("3", "[2,1,0]");
    newerAtOsBoundary.minOs = "[10,0,19045]";
    Release currentNeedsOs = current;
    currentNeedsOs.minOs = "[10,0,19046]";
    Release lexicographicOs = current;
    lexicographicOs.minOs = "[6,3,4294967295]";

    return {
        {"minimal feed lists the running release", minimal, upToDate},
        {"only a newer release", feed({newer("3", "[2,1,0]")}), available},
        {"newer sequence with the same version", feed({newer("3", "[2,0,0]")}), failed},
        {"newer sequence with a lower version", feed({newer("3", "[1,9,9]")}), failed},
        {"only an older release", feed({newer("1", "[1,0,0]")}), failed},
        {"older release beside current", feed({newer("1", "[1,0,0]"), current}), failed},
        {"second stable entry for the platform", feed({current, newer("7", "[3,0,0]")}), failed},
        {"same sequence in both channels", feed({current, with([](Release& r) {
                                                     r.channel = "\"beta\"";
                                                     r.version = "[0,9,0]";
                                                 })}),
         failed},
        {"other platform validated, ignored", feed({current, macEntry}), upToDate},
        {"au on windows", feed({current, with([](Release& r) {
                                    r.format = "\"au\"";
                                    r.sequence = "9";
                                })}),
         failed},
        {"arm64 on windows", feed({current, with([](Release& r) {
                                       r.arch = "\"arm64\"";
                                       r.sequence = "9";
                                   })}),
         failed},
        {"unknown os", feed({current, with([](Release& r) { r.os = "\"linux\""; })}), failed},
        {"os compared with case", feed({with([](Release& r) { r.os = "\"Windows\""; })}), failed},
        {"unknown channel", feed({with([](Release& r) { r.channel = "\"nightly\""; })}), failed},
        {"newer release needs a newer os", feed({newerNeedsOs}), failed},
        {"newer release at exactly this os", feed({newerAtOsBoundary}), available},
        {"running release needs a newer os", feed({currentNeedsOs}), failed},
        {"os versions compare lexicographically", feed({lexicographicOs}), upToDate},
        {"beta ignored by a stable build", feed({current, beta}), upToDate},
        {"beta without a leading zero", feed({current, betaWithStableVersion}), failed},
        {"stable with a leading zero", feed({with([](Release& r) { r.version = "[0,2,0]"; })}), failed},
        {"running release listed with another version", feed({with([](Release& r) { r.version = "[2,0,1]"; })}),
         failed},
        {"schema as a float", feed({current}, "\"vexlo\"", "1.0"), failed},
        {"schema 2", feed({current}, "\"vexlo\"", "2"), failed},
        {"schema as a string", feed({current}, "\"vexlo\"", "\"1\""), failed},
        {"product of another slug", feed({current}, "\"norbel\""), failed},
        {"product compared with case", feed({current}, "\"Vexlo\""), failed},
        {"eighth key in a release", feed({with([](Release& r) { r.extra = ",\"notes\":\"x\""; })}), failed},
        {"six keys in a release",
         "{\"schema\":1,\"product\":\"vexlo\",\"releases\":[{\"os\":\"windows\","
         "\"format\":\"vst3\",\"arch\":\"x86_64\",\"channel\":\"stable\",\"sequence\":2,"
         "\"version\":[2,0,0]}]}",
         failed},
        {"duplicate key in a release", feed({with([](Release& r) { r.extra = ",\"os\":\"windows\""; })}), failed},
        {"null value", feed({with([](Release& r) { r.minOs = "null"; })}), failed},
        {"65-byte string", feed({with([](Release& r) { r.channel = '"' + std::string(65, 's') + '"'; })}), failed},
        {"sequence 0", feed({with([](Release& r) { r.sequence = "0"; })}), failed},
        {"sequence above 32 bits", feed({newer("4294967296", "[2,1,0]")}), failed},
        {"sequence at 32 bits", feed({newer("4294967295", "[2,1,0]")}), available},
        {"negative sequence", feed({with([](Release& r) { r.sequence = "-2"; })}), failed},
        {"version number 999999999", feed({newer("3", "[999999999,0,0]")}), available},
        {"version number 1000000000", feed({newer("3", "[1000000000,0,0]")}), failed},
        {"version with two numbers", feed({with([](Release& r) { r.version = "[2,0]"; })}), failed},
        {"version with a string", feed({with([](Release& r) { r.version = "[2,0,\"0\"]"; })}), failed},
        {"min_os above 32 bits", feed({with([](Release& r) { r.minOs = "[10,0,4294967296]"; })}), failed},
        {"release that is not an object", "{\"schema\":1,\"product\":\"vexlo\",\"releases\":[[]]}", failed},
        {"empty releases", feed({}), failed},
        {"extra root member", feed({current}).insert(1, "\"x\":1,"), failed},
        {"root is an array", "[" + minimal + "]", failed},
        {"top-level scalar", "5", failed},
        {"byte-order mark", "\xEF\xBB\xBF" + minimal, failed},
        {"zero byte", minimal + std::string(1, '\0'), failed},
        {"trailing whitespace", minimal + " \r\n\t", upToDate},
        {"trailing garbage", minimal + "x", failed},
        {"two documents", minimal + minimal, failed},
        {"comment", "/* c */" + minimal, failed},
        {"16384 bytes", padded(minimal, 16384), upToDate},
        {"16385 bytes", padded(minimal, 16385), failed},
        {"empty body", "", failed},
    };
}

TEST(EvaluateFeed, DecidesEachFeedForAStableBuild)
{
    for (const FeedCase& c : feedCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evaluateFeed(c.body, testing::thisBuild(), testing::windows10()), c.expected) << c.body;
    }
}

TEST(EvaluateFeed, BetaBuildWeighsBothChannels)
{
    const CheckRequest betaBuild{"vexlo", {0, 3, 1}, 5, true};
    Release running = newer("5", "[0,3,1]");
    running.channel = "\"beta\"";
    Release newerBetaLowerVersion = newer("6", "[0,2,0]"); // a beta build takes any later sequence
    newerBetaLowerVersion.channel = "\"beta\"";
    const Release olderStable; // sequence 2
    Release newerStableNeedsOs = newer("7", "[2,1,0]");
    newerStableNeedsOs.minOs = "[11,0,0]";

    const struct {
        const char* name;
        std::string body;
        CheckStatus expected;
    } cases[] = {
        {"running beta listed", feed({olderStable, running}), upToDate},
        {"newer beta with a lower version", feed({newerBetaLowerVersion}), available},
        {"newer stable", feed({running, newer("7", "[2,1,0]")}), available},
        {"newer stable needs a newer os", feed({running, newerStableNeedsOs}), failed},
        {"two betas", feed({running, newerBetaLowerVersion}), failed},
        {"running release listed as stable", feed({with([](Release& r) {
             r.sequence = "5";
             r.version = "[0,3,1]";
         })}),
         failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evaluateFeed(c.body, betaBuild, testing::windows10()), c.expected);
    }
}

TEST(EvaluateFeed, RefusesAnInvalidRequest)
{
    const std::string minimal = feed({Release{}});
    CheckRequest request = testing::thisBuild();
    request.sequence = 0;
    EXPECT_EQ(evaluateFeed(minimal, request, testing::windows10()), failed);

    request = testing::thisBuild();
    request.slug = "Vexlo";
    EXPECT_EQ(evaluateFeed(feed({Release{}}, "\"Vexlo\""), request, testing::windows10()), failed);

    request.slug = std::string(64, 'v'); // the longest slug is also the longest string a feed may hold
    EXPECT_EQ(evaluateFeed(feed({Release{}}, '"' + request.slug + '"'), request, testing::windows10()), upToDate);
}

TEST(IsValidSlug, FollowsTheHyphenRule)
{
    for (const char* good : {"vexlo", "wefty-e", "a", "0", "a1-b2-c3"}) {
        EXPECT_TRUE(isValidSlug(good)) << good;
    }
    EXPECT_TRUE(isValidSlug(std::string(64, 'a')));
    for (const char* bad : {"", "-a", "a-", "a--b", "A", "a_b", "a b", "\xC3\xA4"}) {
        EXPECT_FALSE(isValidSlug(bad)) << bad;
    }
    EXPECT_FALSE(isValidSlug(std::string(65, 'a')));
}

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string objectWithMembers(std::size_t members)
{
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) {
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    }
    return text + "}";
}

std::string arrayWithElements(std::size_t elements, const std::string& element)
{
    std::string text = "[";
    for (std::size_t i = 0; i < elements; ++i) {
        text += (i ? "," : "") + element;
    }
    return text + "]";
}

TEST(Guard, EnforcesEveryStructuralLimit)
{
    const std::string s64 = '"' + std::string(64, 'x') + '"';
    const std::string s65 = '"' + std::string(65, 'x') + '"';
    const struct {
        const char* name;
        std::string json;
        bool accepted;
    } cases[] = {
        {"8 levels", nested(8), true},
        {"9 levels", nested(9), false},
        {"16 members", objectWithMembers(16), true},
        {"17 members", objectWithMembers(17), false},
        {"64 integers", arrayWithElements(64, "1"), true},
        {"65 integers", arrayWithElements(65, "1"), false},
        {"65 strings", arrayWithElements(65, "\"a\""), false},
        {"65 objects", arrayWithElements(65, "{}"), false},
        {"65 arrays", arrayWithElements(65, "[]"), false},
        {"64-byte string", "[" + s64 + "]", true},
        {"65-byte string", "[" + s65 + "]", false},
        {"64-byte key", "{" + s64 + ":1}", true},
        {"65-byte key", "{" + s65 + ":1}", false},
        {"escapes count after decoding", "[\"" + std::string(32, '\\') + std::string(32, '\\') + "\"]", true},
        {"zero byte in a string", "[\"a\\u0000\"]", false},
        {"zero byte in a key", "{\"a\\u0000\":1}", false},
        {"duplicate key", "{\"a\":1,\"a\":1}", false},
        {"same key in sibling objects", "[{\"a\":1},{\"a\":1}]", true},
        {"null", "[null]", false},
        {"true", "[true]", false},
        {"negative integer", "[-1]", false},
        {"negative zero", "[-0]", false},
        {"float", "[1.5]", false},
        {"exponent", "[1e2]", false},
        {"integer beyond 64 bits", "[18446744073709551616]", false},
        {"largest 64-bit integer", "[18446744073709551615]", true},
        {"top-level scalar", "7", true},
        {"top-level string", "\"x\"", true},
        {"invalid utf-8", "[\"\xC3\"]", false},
        {"unescaped control character", "[\"a\tb\"]", false},
        {"comment", "[1]//c", false},
        {"trailing comma", "[1,]", false},
        {"second value", "[1] [2]", false},
        {"unterminated", "[1", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Guard::accepts(c.json), c.accepted) << c.json;
    }
}

} // namespace
} // namespace zel::updates
