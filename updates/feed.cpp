#include "updates/feed.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "updates/guard.h"

namespace zel::updates {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t maxVersionNumber = 999999999; // nine digits per version part
constexpr std::uint64_t maxUint32 = 4294967295;
constexpr std::size_t maxSlugChars = 64; // a product slug is a short path segment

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

// One release entry whose fields are all well-formed.
struct ReleaseEntry {
    std::string os, format, arch, channel;
    std::uint32_t sequence = 0;
    VersionTriple version;
    VersionTriple minOs;
    bool beta = false;
};

// The entry's fields, or nothing when any is missing, extra, of the wrong type, out of range, or
// when the channel and the version disagree (beta releases and only they have major version 0).
std::optional<ReleaseEntry> readRelease(const Json& entry)
{
    if (!hasExactlyKeys(entry, {"os", "format", "arch", "channel", "sequence", "version", "min_os"})) {
        return std::nullopt;
    }
    const Json& osValue = entry["os"];
    const Json& formatValue = entry["format"];
    const Json& archValue = entry["arch"];
    const Json& channelValue = entry["channel"];
    if (!osValue.is_string() || !formatValue.is_string() || !archValue.is_string() || !channelValue.is_string()) {
        return std::nullopt;
    }
    ReleaseEntry release;
    release.os = osValue.get_ref<const std::string&>();
    release.format = formatValue.get_ref<const std::string&>();
    release.arch = archValue.get_ref<const std::string&>();
    release.channel = channelValue.get_ref<const std::string&>();
    if (!acceptedTarget(release.os, release.format, release.arch, release.channel)) {
        return std::nullopt;
    }
    const Json& sequenceValue = entry["sequence"];
    if (!sequenceValue.is_number_unsigned() || sequenceValue.get<std::uint64_t>() > maxUint32 ||
        sequenceValue.get<std::uint64_t>() == 0) {
        return std::nullopt;
    }
    release.sequence = static_cast<std::uint32_t>(sequenceValue.get<std::uint64_t>());
    const auto version = readTriple(entry["version"], maxVersionNumber);
    const auto minOs = readTriple(entry["min_os"], maxUint32);
    if (!version || !minOs) {
        return std::nullopt;
    }
    release.version = *version;
    release.minOs = *minOs;
    release.beta = release.channel == "beta";
    if (release.beta != (release.version.first == 0)) {
        return std::nullopt;
    }
    return release;
}

// A second entry for one target and channel, or a sequence number used twice for one target.
bool clashes(const std::vector<ReleaseEntry>& seen, const ReleaseEntry& release)
{
    return std::any_of(seen.begin(), seen.end(), [&](const ReleaseEntry& earlier) {
        return earlier.os == release.os && earlier.format == release.format && earlier.arch == release.arch &&
               (earlier.channel == release.channel || earlier.sequence == release.sequence);
    });
}

// What the releases for this platform have said so far.
struct Verdict {
    std::uint32_t bestNewerSequence = 0;
    bool currentReleaseSupported = false;
    bool newerReleaseNeedsNewerOs = false;
};

// Takes one release into the verdict when it is for this platform (and channel); false when the
// feed disagrees with the build about the running release or lists an older one as newer.
bool weighRelease(const ReleaseEntry& release, const CheckRequest& request, const PlatformDescriptor& platform,
                  Verdict& verdict)
{
    if (release.os != platform.os || release.format != platform.format || release.arch != platform.arch) {
        return true;
    }
    if (release.beta && !request.beta) {
        return true;
    }
    const bool runsHere = platform.osVersion >= release.minOs;
    if (release.sequence == request.sequence) {
        if (release.beta != request.beta || release.version != request.version) {
            return false; // the feed disagrees with the build about itself
        }
        verdict.currentReleaseSupported = runsHere;
    } else if (release.sequence > request.sequence) {
        if (!request.beta && !(release.version > request.version)) {
            return false;
        }
        if (runsHere) {
            verdict.bestNewerSequence = std::max(verdict.bestNewerSequence, release.sequence);
        } else {
            verdict.newerReleaseNeedsNewerOs = true;
        }
    }
    return true;
}

CheckStatus evaluateDocument(const Json& root, const CheckRequest& request, const PlatformDescriptor& platform)
{
    if (!hasExactlyKeys(root, {"schema", "product", "releases"})) {
        return CheckStatus::failed;
    }
    const Json& schema = root["schema"];
    const Json& product = root["product"];
    const Json& releases = root["releases"];
    if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() != 1 || !product.is_string() ||
        product.get_ref<const std::string&>() != request.slug || !releases.is_array()) {
        return CheckStatus::failed;
    }

    Verdict verdict;
    std::vector<ReleaseEntry> seen;
    seen.reserve(releases.size());
    for (const Json& entry : releases) {
        std::optional<ReleaseEntry> release = readRelease(entry);
        if (!release || clashes(seen, *release) || !weighRelease(*release, request, platform, verdict)) {
            return CheckStatus::failed;
        }
        seen.push_back(std::move(*release));
    }

    if (verdict.bestNewerSequence != 0) {
        return CheckStatus::updateAvailable;
    }
    if (verdict.currentReleaseSupported && !verdict.newerReleaseNeedsNewerOs) {
        return CheckStatus::upToDate;
    }
    return CheckStatus::failed;
}

} // namespace

bool isValidSlug(std::string_view slug) noexcept
{
    if (slug.empty() || slug.size() > maxSlugChars || slug.front() == '-' || slug.back() == '-') {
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
        return CheckStatus::failed;
    }
    if (body.size() > 2 && body.substr(0, 3) == "\xEF\xBB\xBF") {
        return CheckStatus::failed;
    }
    if (!isValidSlug(request.slug) || request.sequence == 0) {
        return CheckStatus::failed;
    }
    if (!Guard::accepts(body)) {
        return CheckStatus::failed;
    }
    try {
        const Json root = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/true,
                                      /*ignore_comments=*/false);
        return evaluateDocument(root, request, platform);
    } catch (...) {
        return CheckStatus::failed;
    }
}

} // namespace zel::updates
