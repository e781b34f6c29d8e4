#pragma once
#include <string>
#include <string_view>

namespace zel::updates {

// "https://" + the vendor's web host + "/#/plugins/".
std::string productPagePrefix();

// The address that "Download" may open: the product-page prefix, then 1 or more characters of
// a-z, 0-9 and '-', at most 100 characters in all.
bool isValidProductPageAddress(std::string_view address) noexcept;

} // namespace zel::updates
