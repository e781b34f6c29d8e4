#pragma once
#include <cstdint>

namespace zel::updates {

// Outcome of an update check. Shared by the feed evaluation, the session and the editor's menu.
// The numeric values are part of the editor's contract (menu states, accessibility texts).
enum class CheckStatus : std::int32_t {
    idle = 0,            // no check has run
    checking = 1,        // a check is running; also a job's value while it has no result yet
    updateAvailable = 2, // a newer release for this platform exists and supports this OS version
    upToDate = 3,        // the running release is listed, supported, and nothing newer applies
    failed = 4,          // the check failed or the feed was unusable
};

} // namespace zel::updates
