#pragma once
// Texts and links of the report-an-issue dialog and the product page link. Shared by a family
// of products: callers pass a product index (0 this plug-in, 1, any other counts as 2) and a
// format index (0 VST3, any other AU). All results are ASCII; the caller widens them.
#include <string>
#include <string_view>

namespace zel::report {

std::string_view productFullName(int productIndex) noexcept;
std::string_view productSlug(int productIndex) noexcept;
std::string_view formatName(int formatIndex) noexcept;

// The version when it is 1 to 20 characters of three non-empty digit groups joined by dots,
// otherwise "unknown".
std::string sanitisedVersion(std::string_view version);

// RFC 3986 unreserved bytes stay; every other byte becomes %XX (upper-case hex).
std::string percentEncode(std::string_view bytes);

// "Plugin: <name>\r\nVersion: <version>\r\nFormat: <format>", no final line break.
std::string previewText(int productIndex, std::string_view version, int formatIndex);

std::string privateFormLink(int productIndex, std::string_view version, int formatIndex);
std::string publicIssueLink(int productIndex);
std::string emailLink();
std::string productPageLink(); // this plug-in's page, ".../#/plugins/vexlo"

} // namespace zel::report
