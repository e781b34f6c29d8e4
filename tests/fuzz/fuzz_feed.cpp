// libFuzzer target: the update feed's evaluation. Besides not crashing, an accepted body must keep
// the size and byte rules; the structural limits are checked by the seeded driver in
// tests/updates/test_feed_fuzz.cpp.
//
// Input: the response body.
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using zel::fuzz::require;
    using zel::updates::CheckStatus;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const zel::updates::CheckRequest request{"vexlo", {2, 0, 0}, 2, false};
    const zel::updates::PlatformDescriptor platform{"windows", "vst3", "x86_64", {10, 0, 19045}};
    const CheckStatus status = zel::updates::evaluateFeed(body, request, platform);
    if (status == CheckStatus::failed)
        return 0;
    require(status == CheckStatus::updateAvailable || status == CheckStatus::upToDate);
    require(size != 0 && size <= zel::updates::maxBodyBytes && body.find('\0') == std::string_view::npos);
    return 0;
}
