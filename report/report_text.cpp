#include "report/report_text.h"

#include <array>

#include "deployment/deployment.h"

namespace zel::report {
namespace {

struct Product {
    std::string_view fullName;
    std::string_view slug;
};

constexpr std::array<Product, 3> products{{
    {"ZEL Vexlo", "vexlo"},
    {"ZEL Norbel", "norbel"},
    {"ZEL Wefty(e)", "wefty-e"},
}};

const Product& product(int index) noexcept { return index == 0 ? products[0] : index == 1 ? products[1] : products[2]; }

constexpr std::string_view issueBodyTemplate = "What happened?\r\n\r\nSteps to reproduce:\r\n";

std::string webAddress() { return "https://" + std::string(deployment::webHost); }

} // namespace

std::string_view productFullName(int productIndex) noexcept { return product(productIndex).fullName; }
std::string_view productSlug(int productIndex) noexcept { return product(productIndex).slug; }
std::string_view formatName(int formatIndex) noexcept { return formatIndex == 0 ? "VST3" : "AU"; }

std::string sanitisedVersion(std::string_view version)
{
    // Room for "major.minor.patch" with generous parts; anything longer is not a version.
    constexpr std::size_t maxVersionChars = 20;
    const auto unknown = std::string("unknown");
    if (version.empty() || version.size() > maxVersionChars || version.front() == '.' || version.back() == '.') {
        return unknown;
    }
    int dots = 0;
    char previous = '\0';
    for (const char c : version) {
        if (c == '.') {
            if (previous == '.') {
                return unknown;
            }
            ++dots;
        } else if (c < '0' || c > '9') {
            return unknown;
        }
        previous = c;
    }
    return dots == 2 ? std::string(version) : unknown;
}

std::string percentEncode(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string previewText(int productIndex, std::string_view version, int formatIndex)
{
    return "Plugin: " + std::string(productFullName(productIndex)) + "\r\nVersion: " + sanitisedVersion(version) +
           "\r\nFormat: " + std::string(formatName(formatIndex));
}

std::string privateFormLink(int productIndex, std::string_view version, int formatIndex)
{
    // Slug, sanitised version and format name hold only characters that need no encoding.
    return webAddress() + "/report/?product=" + std::string(productSlug(productIndex)) +
           "&version=" + sanitisedVersion(version) + "&format=" + std::string(formatName(formatIndex));
}

std::string publicIssueLink(int productIndex)
{
    return std::string(deployment::issueTrackerNewIssueUrl) +
           "?title=" + percentEncode(std::string(productFullName(productIndex)) + " issue") +
           "&body=" + percentEncode(issueBodyTemplate);
}

std::string emailLink() { return "mailto:" + std::string(deployment::supportMailbox); }

std::string productPageLink() { return webAddress() + "/#/plugins/" + std::string(productSlug(0)); }

} // namespace zel::report
