#pragma once
// The update feed: one small JSON document listing the current release of each platform and
// channel of a product. evaluateFeed decides, for the running build on the running platform,
// whether a newer release exists. Pure function of its inputs; no platform calls.
#include <cstdint>
#include <string>
#include <string_view>

#include "updates/check_status.h"

namespace zel::updates {

// Three unsigned numbers compared lexicographically (first, then second, then third).
struct VersionTriple {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t third = 0;

    friend constexpr auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// The running build's identity.
struct CheckRequest {
    std::string slug;           // product slug, e.g. "vexlo"
    VersionTriple version;      // e.g. 2.0.0
    std::uint32_t sequence = 0; // position in the product's release history, never 0
    bool beta = false;
};

// The running platform.
struct PlatformDescriptor {
    std::string os;          // "windows"
    std::string format;      // "vst3"
    std::string arch;        // "x86_64"
    VersionTriple osVersion; // major, minor, build number
};

// Feed limits, enforced by the structural pass before any document is built.
inline constexpr std::size_t maxBodyBytes = 16384;
inline constexpr std::size_t maxOpenContainers = 8;
inline constexpr std::size_t maxObjectMembers = 16;
inline constexpr std::size_t maxArrayElements = 64;
inline constexpr std::size_t maxStringBytes = 64;

// Runs of a-z and 0-9 joined by single hyphens, 1 to 64 characters in all.
bool isValidSlug(std::string_view slug) noexcept;

// UpdateAvailable, UpToDate or Failed for the raw response body. Never throws.
CheckStatus evaluateFeed(std::string_view body, const CheckRequest& request,
                         const PlatformDescriptor& platform) noexcept;

} // namespace zel::updates
