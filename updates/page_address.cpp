#include "updates/page_address.h"

#include <algorithm>

#include "deployment/deployment.h"

namespace zel::updates {

std::string productPagePrefix() { return "https://" + std::string(deployment::webHost) + "/#/plugins/"; }

bool isValidProductPageAddress(std::string_view address) noexcept
{
    constexpr std::size_t maxAddressChars = 100; // the prefix and a short product slug, with room
    try {
        const std::string prefix = productPagePrefix();
        if (address.size() > maxAddressChars || address.size() <= prefix.size() || !address.starts_with(prefix)) {
            return false;
        }
        const std::string_view rest = address.substr(prefix.size());
        return std::all_of(rest.begin(), rest.end(),
                           [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
    } catch (...) {
        return false;
    }
}

} // namespace zel::updates
