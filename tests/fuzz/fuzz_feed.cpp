// libFuzzer entry for the feed evaluation (optional: -DVEXLO_FUZZ=ON with clang). Besides not
// crashing, an accepted body must at least keep the size and byte rules; the structural limits
// are checked by the seeded driver in test_feed_fuzz.cpp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const zel::updates::CheckRequest request{"vexlo", {2, 0, 0}, 2, false};
    const zel::updates::PlatformDescriptor platform{"windows", "vst3", "x86_64", {10, 0, 19045}};
    const auto status = zel::updates::evaluateFeed(body, request, platform);
    if (status != zel::updates::CheckStatus::failed) {
        if (status != zel::updates::CheckStatus::updateAvailable && status != zel::updates::CheckStatus::upToDate) {
            std::abort();
        }
        if (size == 0 || size > zel::updates::maxBodyBytes || body.find('\0') != std::string_view::npos) {
            std::abort();
        }
    }
    return 0;
}
