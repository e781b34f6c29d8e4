#include "plugin/amount_text.h"

#include "plugin/parameter_ids.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace zel::oneknob {

AmountText amountText(double normalized) noexcept
{
    if (!std::isfinite(normalized))
        normalized = autoAmount;
    normalized = std::clamp(normalized, 0.0, 1.0);
    AmountText text{};
    auto append = [&text](char c) { text.characters[text.length++] = c; };
    if (normalized == autoAmount) {
        for (const char c : {'A', 'u', 't', 'o'})
            append(c);
        return text;
    }
    // Tenths of the plain value, nearest with halves away from zero (llround does exactly that).
    const long long tenths = std::llround((normalized * 200.0 - 100.0) * 10.0);
    const unsigned long long magnitude = static_cast<unsigned long long>(tenths < 0 ? -tenths : tenths);
    append(tenths < 0 ? '-' : '+');                  // zero (also from -0.0) is "+0"
    const unsigned long long whole = magnitude / 10; // 0..100
    if (whole >= 100)
        append(static_cast<char>('0' + whole / 100));
    if (whole >= 10)
        append(static_cast<char>('0' + whole / 10 % 10));
    append(static_cast<char>('0' + whole % 10));
    if (magnitude % 10 != 0) {
        append('.');
        append(static_cast<char>('0' + magnitude % 10));
    }
    return text;
}

std::string amountToText(double normalized)
{
    const AmountText text = amountText(normalized);
    return std::string(text.characters, text.length);
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

/// One complete decimal number in general notation: optional '-', digits with an optional point
/// (at least one digit), an optional exponent with at least one digit. No '+', no spaces, no
/// hexadecimal form, no "inf" or "nan".
bool isDecimalNumber(const char* first, const char* last)
{
    const char* p = first;
    if (p != last && *p == '-')
        ++p;
    std::size_t digits = 0;
    while (p != last && *p >= '0' && *p <= '9') {
        ++p;
        ++digits;
    }
    if (p != last && *p == '.') {
        ++p;
        while (p != last && *p >= '0' && *p <= '9') {
            ++p;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (p != last && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != last && (*p == '+' || *p == '-'))
            ++p;
        std::size_t exponentDigits = 0;
        while (p != last && *p >= '0' && *p <= '9') {
            ++p;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    return p == last;
}

std::optional<double> parseNarrowed(const char* begin, const char* end)
{
    while (begin != end && isBlank(*begin))
        ++begin;
    while (end != begin && isBlank(end[-1]))
        --end;
    if (end - begin == 4) {
        bool isAuto = true;
        const char* word = "auto";
        for (int i = 0; i < 4; ++i) {
            const char c = begin[i];
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            isAuto = isAuto && lower == word[i];
        }
        if (isAuto)
            return autoAmount;
    }
    if (begin != end && end[-1] == '%') {
        --end;
        while (end != begin && isBlank(end[-1]))
            --end;
    }
    if (begin == end)
        return std::nullopt;
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-')
            return std::nullopt;
    }
    if (!isDecimalNumber(begin, end))
        return std::nullopt;
    double number = 0.0;
    const auto [stop, error] = std::from_chars(begin, end, number, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite(number))
        return std::nullopt;
    return std::clamp((number + 100.0) / 200.0, 0.0, 1.0);
}

} // namespace

template <typename CodeUnit>
std::optional<double> amountFromText(const CodeUnit* text)
{
    if (text == nullptr)
        return std::nullopt;
    char narrow[maxAmountTextLength + 1];
    std::size_t length = 0;
    for (; text[length] != 0; ++length) {
        if (length >= maxAmountTextLength) // 128 characters or more
            return std::nullopt;
        const auto unit = static_cast<std::uint32_t>(text[length]);
        if (unit > 127)
            return std::nullopt;
        narrow[length] = static_cast<char>(unit);
    }
    return parseNarrowed(narrow, narrow + length);
}

template std::optional<double> amountFromText<char16_t>(const char16_t*);
template std::optional<double> amountFromText<wchar_t>(const wchar_t*);
template std::optional<double> amountFromText<unsigned char>(const unsigned char*);

std::optional<double> amountFromAscii(const char* text)
{
    return amountFromText(reinterpret_cast<const unsigned char*>(text));
}

} // namespace zel::oneknob
