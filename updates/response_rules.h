#pragma once
// Header rules of the update fetch, on the header texts as read from the response (ASCII).
#include <cstddef>
#include <optional>
#include <string_view>

namespace zel::updates {

// "application/json", optionally followed by exactly "; charset=utf-8" (the value may be quoted);
// compared after lower-casing, spaces and tabs around both parts ignored.
bool acceptableContentType(std::string_view value) noexcept;

// "identity" in any letter case.
bool acceptableContentEncoding(std::string_view value) noexcept;

// The announced body length when the text is decimal digits only and denotes 1 to 16384.
std::optional<std::size_t> announcedContentLength(std::string_view text) noexcept;

} // namespace zel::updates
