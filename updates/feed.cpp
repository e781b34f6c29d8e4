#include "updates/feed.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "updates/guard.h"

namespace zel::updates {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t maxVersionNumber = 999999999;
constexpr std::uint64_t maxUint32 = 4294967295;

bool hasExactlyKeys(const Json& object, std::initializer_list<const char*> keys)
{
    if (!object.is_object() || object.size() != keys.size()) {
        return false;
    }
    return std::all_of(keys.begin(), keys.end(), [&](const char* k) { return object.contains(k); });
}

// A three-element array of non-negative integers, each at most limit.
std::optional<VersionTriple> readTriple(const Json& value, std::uint64_t limit)
{
    if (!value.is_array() || value.size() != 3) {
        return std::nullopt;
    }
    std::array<std::uint32_t, 3> numbers{};
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& element = value[i];
        if (!element.is_number_unsigned()) {
            return std::nullopt;
        }
        const auto number = element.get<std::uint64_t>();
        if (number > limit) {
            return std::nullopt;
        }
        numbers[i] = static_cast<std::uint32_t>(number);
    }
    return VersionTriple{numbers[0], numbers[1], numbers[2]};
}

bool acceptedTarget(const std::string& os, const std::string& format, const std::string& arch,
                    const std::string& channel)
{
    const bool macos = os == "macos";
    const bool osOk = os == "windows" || macos;
    const bool formatOk = format == "vst3" || (format == "au" && macos);
    const bool archOk = arch == "x86_64" || (arch == "arm64" && macos);
    const bool channelOk = channel == "stable" || channel == "beta";
    return osOk && formatOk && archOk && channelOk;
}

struct SeenRelease {
    std::string os, format, arch, channel;
    std::uint32_t sequence;
};

CheckStatus evaluateDocument(const Json& root, const CheckRequest& request,
                             const PlatformDescriptor& platform)
{
    if (!hasExactlyKeys(root, {"schema", "product", "releases"})) {
        return CheckStatus::Failed;
    }
    const Json& schema = root["schema"];
    const Json& product = root["product"];
    const Json& releases = root["releases"];
    if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() != 1 || !product.is_string() ||
        product.get_ref<const std::string&>() != request.slug || !releases.is_array()) {
        return CheckStatus::Failed;
    }

    std::uint32_t bestNewerSequence = 0;
    bool currentReleaseSupported = false;
    bool newerReleaseNeedsNewerOs = false;
    std::vector<SeenRelease> seen;
    seen.reserve(releases.size());

    for (const Json& entry : releases) {
        if (!hasExactlyKeys(entry, {"os", "format", "arch", "channel", "sequence", "version", "min_os"})) {
            return CheckStatus::Failed;
        }
        const Json& osValue = entry["os"];
        const Json& formatValue = entry["format"];
        const Json& archValue = entry["arch"];
        const Json& channelValue = entry["channel"];
        if (!osValue.is_string() || !formatValue.is_string() || !archValue.is_string() ||
            !channelValue.is_string()) {
            return CheckStatus::Failed;
        }
        const auto& os = osValue.get_ref<const std::string&>();
        const auto& format = formatValue.get_ref<const std::string&>();
        const auto& arch = archValue.get_ref<const std::string&>();
        const auto& channel = channelValue.get_ref<const std::string&>();
        if (!acceptedTarget(os, format, arch, channel)) {
            return CheckStatus::Failed;
        }
        const Json& sequenceValue = entry["sequence"];
        if (!sequenceValue.is_number_unsigned() || sequenceValue.get<std::uint64_t>() > maxUint32 ||
            sequenceValue.get<std::uint64_t>() == 0) {
            return CheckStatus::Failed;
        }
        const auto sequence = static_cast<std::uint32_t>(sequenceValue.get<std::uint64_t>());
        const auto version = readTriple(entry["version"], maxVersionNumber);
        const auto minOs = readTriple(entry["min_os"], maxUint32);
        if (!version || !minOs) {
            return CheckStatus::Failed;
        }
        const bool beta = channel == "beta";
        if (beta != (version->first == 0)) {
            return CheckStatus::Failed;
        }
        for (const SeenRelease& earlier : seen) {
            if (earlier.os == os && earlier.format == format && earlier.arch == arch &&
                (earlier.channel == channel || earlier.sequence == sequence)) {
                return CheckStatus::Failed;
            }
        }
        seen.push_back({os, format, arch, channel, sequence});

        if (os != platform.os || format != platform.format || arch != platform.arch) {
            continue;
        }
        if (beta && !request.beta) {
            continue;
        }
        const bool runsHere = platform.osVersion >= *minOs;
        if (sequence == request.sequence) {
            if (beta != request.beta || *version != request.version) {
                return CheckStatus::Failed;  // the feed disagrees with the build about itself
            }
            currentReleaseSupported = runsHere;
        } else if (sequence > request.sequence) {
            if (!request.beta && !(*version > request.version)) {
                return CheckStatus::Failed;
            }
            if (runsHere) {
                bestNewerSequence = std::max(bestNewerSequence, sequence);
            } else {
                newerReleaseNeedsNewerOs = true;
            }
        }
    }

    if (bestNewerSequence != 0) {
        return CheckStatus::UpdateAvailable;
    }
    if (currentReleaseSupported && !newerReleaseNeedsNewerOs) {
        return CheckStatus::UpToDate;
    }
    return CheckStatus::Failed;
}

}  // namespace

bool isValidSlug(std::string_view slug) noexcept
{
    if (slug.empty() || slug.size() > 64 || slug.front() == '-' || slug.back() == '-') {
        return false;
    }
    char previous = '\0';
    for (const char c : slug) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alphanumeric && !(c == '-' && previous != '-')) {
            return false;
        }
        previous = c;
    }
    return true;
}

CheckStatus evaluateFeed(std::string_view body, const CheckRequest& request,
                         const PlatformDescriptor& platform) noexcept
{
    if (body.empty() || body.size() > maxBodyBytes || body.find('\0') != std::string_view::npos) {
        return CheckStatus::Failed;
    }
    if (body.size() > 2 && body.substr(0, 3) == "\xEF\xBB\xBF") {
        return CheckStatus::Failed;
    }
    if (!isValidSlug(request.slug) || request.sequence == 0) {
        return CheckStatus::Failed;
    }
    if (!Guard::accepts(body)) {
        return CheckStatus::Failed;
    }
    try {
        const Json root = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/true,
                                      /*ignore_comments=*/false);
        return evaluateDocument(root, request, platform);
    } catch (...) {
        return CheckStatus::Failed;
    }
}

}  // namespace zel::updates
