#pragma once
// Builders for update feeds in tests: a release entry with overridable raw JSON fields.
#include <string>
#include <vector>

#include "updates/feed.h"

namespace zel::updates::testing {

struct Release {
    std::string os = "\"windows\"";
    std::string format = "\"vst3\"";
    std::string arch = "\"x86_64\"";
    std::string channel = "\"stable\"";
    std::string sequence = "2";
    std::string version = "[2,0,0]";
    std::string minOs = "[10,0,0]";
    std::string extra; // appended raw inside the object, e.g. ",\"x\":1"

    std::string json() const
    {
        return "{\"os\":" + os + ",\"format\":" + format + ",\"arch\":" + arch + ",\"channel\":" + channel +
               ",\"sequence\":" + sequence + ",\"version\":" + version + ",\"min_os\":" + minOs + extra + "}";
    }
};

inline Release newer(std::string sequence, std::string version)
{
    Release r;
    r.sequence = std::move(sequence);
    r.version = std::move(version);
    return r;
}

/// A newer release for another platform (macOS, AU, arm64): valid, and never this build's.
inline Release macRelease()
{
    Release r;
    r.os = "\"macos\"";
    r.format = "\"au\"";
    r.arch = "\"arm64\"";
    r.sequence = "9";
    r.version = "[3,0,0]";
    return r;
}

inline std::string feed(const std::vector<Release>& releases, std::string product = "\"vexlo\"",
                        std::string schema = "1")
{
    std::string list;
    for (const Release& r : releases) {
        list += (list.empty() ? "" : ",") + r.json();
    }
    return "{\"schema\":" + schema + ",\"product\":" + product + ",\"releases\":[" + list + "]}";
}

inline CheckRequest thisBuild() { return CheckRequest{"vexlo", {2, 0, 0}, 2, false}; }

inline PlatformDescriptor windows10() { return PlatformDescriptor{"windows", "vst3", "x86_64", {10, 0, 19045}}; }

} // namespace zel::updates::testing
