#include "updates/response_rules.h"

#include <string>

#include "updates/feed.h"

namespace zel::updates {
namespace {

std::string_view trimmed(std::string_view text) noexcept
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool equalIgnoringCase(std::string_view text, std::string_view lowerCase) noexcept
{
    if (text.size() != lowerCase.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lowerCase[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool acceptableContentType(std::string_view value) noexcept
{
    const std::size_t semicolon = value.find(';');
    if (!equalIgnoringCase(trimmed(value.substr(0, semicolon)), "application/json")) {
        return false;
    }
    if (semicolon == std::string_view::npos) {
        return true;
    }
    const std::string_view parameter = trimmed(value.substr(semicolon + 1));
    return equalIgnoringCase(parameter, "charset=utf-8") || equalIgnoringCase(parameter, "charset=\"utf-8\"");
}

bool acceptableContentEncoding(std::string_view value) noexcept { return equalIgnoringCase(value, "identity"); }

std::optional<std::size_t> announcedContentLength(std::string_view text) noexcept
{
    if (text.empty()) {
        return std::nullopt;
    }
    std::size_t length = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        length = length * 10 + static_cast<std::size_t>(c - '0');
        if (length > maxBodyBytes) {
            return std::nullopt;
        }
    }
    if (length == 0) {
        return std::nullopt;
    }
    return length;
}

} // namespace zel::updates
