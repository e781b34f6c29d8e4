#include "editor/value_text.h"

#include "plugin/amount_text.h"

namespace zel::oneknob {

template <typename CodeUnit>
std::size_t formatAmount(double normalized, CodeUnit* buffer, std::size_t capacity) noexcept
{
    if (buffer == nullptr || capacity == 0)
        return 0;
    const AmountText text = amountText(normalized);
    const std::size_t written = text.length < capacity - 1 ? text.length : capacity - 1;
    for (std::size_t i = 0; i < written; ++i)
        buffer[i] = static_cast<CodeUnit>(text.characters[i]);
    buffer[written] = 0;
    return written;
}

template <typename CodeUnit>
std::optional<double> parseAmount(const CodeUnit* text) noexcept
{
    // The parser works on a fixed buffer of 128 narrowed characters: it does not allocate.
    return amountFromText(text);
}

template std::size_t formatAmount<char16_t>(double, char16_t*, std::size_t) noexcept;
template std::size_t formatAmount<wchar_t>(double, wchar_t*, std::size_t) noexcept;
template std::size_t formatAmount<char>(double, char*, std::size_t) noexcept;
template std::optional<double> parseAmount<char16_t>(const char16_t*) noexcept;
template std::optional<double> parseAmount<wchar_t>(const wchar_t*) noexcept;

} // namespace zel::oneknob
