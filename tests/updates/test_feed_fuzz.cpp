// A seeded mutation driver over update feeds: evaluateFeed must never crash or hang, must answer
// only 2, 3 or 4, and must never accept a body that breaks one of the feed's limits. Acceptance
// is re-checked by an oracle built on a different route through the JSON library (a callback
// parse plus a walk over the tree), so a fault in the Guard does not hide itself.
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "feed_fixtures.h"
#include "updates/feed.h"

namespace zel::updates {
namespace {

using testing::feed;
using testing::macRelease;
using testing::newer;
using testing::Release;
using Json = nlohmann::json;

bool withinLimits(const Json& value, std::size_t depth)
{
    switch (value.type()) {
    case Json::value_t::object:
        if (depth > maxOpenContainers || value.size() > maxObjectMembers) {
            return false;
        }
        for (const auto& [key, member] : value.items()) {
            if (key.size() > maxStringBytes || key.find('\0') != std::string::npos ||
                !withinLimits(member, depth + 1)) {
                return false;
            }
        }
        return true;
    case Json::value_t::array:
        if (depth > maxOpenContainers || value.size() > maxArrayElements) {
            return false;
        }
        for (const Json& element : value) {
            if (!withinLimits(element, depth + 1)) {
                return false;
            }
        }
        return true;
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        return text.size() <= maxStringBytes && text.find('\0') == std::string::npos;
    }
    case Json::value_t::number_unsigned:
        return true;
    default:
        return false;
    }
}

// True when the body keeps every limit of the feed format (not whether it is a good feed).
bool keepsTheLimits(const std::string& body)
{
    if (body.empty() || body.size() > maxBodyBytes || body.find('\0') != std::string::npos ||
        body.rfind("\xEF\xBB\xBF", 0) == 0) {
        return false;
    }
    std::vector<std::set<std::string>> keysPerObject;
    bool duplicate = false;
    const auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            keysPerObject.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            keysPerObject.pop_back();
        } else if (event == Json::parse_event_t::key) {
            duplicate = duplicate || !keysPerObject.back().insert(parsed.get<std::string>()).second;
        }
        return true;
    };
    try {
        const Json root = Json::parse(body, callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
        return !duplicate && withinLimits(root, 1);
    } catch (const Json::exception&) {
        return false;
    }
}

std::vector<std::string> seeds()
{
    const Release mac = macRelease();
    Release beta = newer("5", "[0,3,1]");
    beta.channel = "\"beta\"";
    return {
        feed({Release{}}),
        feed({Release{}, mac}),
        feed({newer("3", "[2,1,0]"), beta, mac}),
        feed({Release{}, beta}) + "\n",
    };
}

// Pieces that tend to reach limits or break types when spliced into a feed.
const std::vector<std::string>& tokens()
{
    static const std::vector<std::string> pieces = {
        "{",
        "}",
        "[",
        "]",
        ",",
        ":",
        "\"",
        "0",
        "1",
        "-1",
        "1.0",
        "null",
        "true",
        "\\u0000",
        "\"windows\"",
        "\"beta\"",
        "[0,0,0]",
        "[[[[[[[[",
        "]]]]]]]]",
        "\"" + std::string(64, 'a') + "\"",
        "\"" + std::string(65, 'a') + "\"",
        "\"sequence\":3,",
        Release{}.json() + ",",
        "\xEF\xBB\xBF",
        " ",
        "4294967296",
        "999999999",
        "1000000000",
        "18446744073709551616",
    };
    return pieces;
}

std::string mutate(std::string body, std::mt19937& random)
{
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const std::size_t rounds = 1 + pick(4);
    for (std::size_t round = 0; round < rounds; ++round) {
        const std::size_t at = body.empty() ? 0 : pick(body.size() + 1);
        switch (pick(5)) {
        case 0: // overwrite one byte
            if (!body.empty()) {
                body[at == body.size() ? at - 1 : at] = static_cast<char>(pick(256));
            }
            break;
        case 1: // delete a range
            body.erase(at, 1 + pick(16));
            break;
        case 2: // insert a token
            body.insert(at, tokens()[pick(tokens().size())]);
            break;
        case 3: { // copy a stretch of the body elsewhere (grows arrays, strings, nesting)
            if (body.empty()) {
                break;
            }
            const std::size_t from = pick(body.size());
            const std::string piece = body.substr(from, 1 + pick(200));
            for (std::size_t copies = 1 + pick(3); copies > 0; --copies) {
                body.insert(at, piece);
            }
            break;
        }
        default: // change a digit (sequences, versions, OS limits)
            for (std::size_t i = at; i < body.size(); ++i) {
                if (body[i] >= '0' && body[i] <= '9') {
                    body[i] = static_cast<char>('0' + pick(10));
                    break;
                }
            }
            break;
        }
        if (body.size() > 20000) {
            body.resize(pick(20000));
        }
    }
    return body;
}

TEST(EvaluateFeedFuzz, MutatedFeedsNeverBreakALimitWhenAccepted)
{
    std::mt19937 random(20261220);
    const auto corpus = seeds();
    std::size_t accepted = 0;
    std::size_t limitBreakersSeen = 0;
    for (int iteration = 0; iteration < 40000; ++iteration) {
        const std::string body = mutate(corpus[static_cast<std::size_t>(iteration) % corpus.size()], random);
        const CheckStatus status = evaluateFeed(body, testing::thisBuild(), testing::windows10());
        ASSERT_TRUE(status == CheckStatus::updateAvailable || status == CheckStatus::upToDate ||
                    status == CheckStatus::failed)
            << body;
        const bool keeps = keepsTheLimits(body);
        limitBreakersSeen += keeps ? 0 : 1;
        if (status != CheckStatus::failed) {
            ++accepted;
            ASSERT_TRUE(keeps) << "accepted a feed beyond the limits:\n" << body;
        }
    }
    // The driver must have exercised both sides, or the property above says little.
    EXPECT_GT(accepted, 100u);
    EXPECT_GT(limitBreakersSeen, 1000u);
}

} // namespace
} // namespace zel::updates
