#pragma once
// Text of the amount: normalised value n (0..1) shown as the user's value v = 200n - 100.
// Shared by the host's value/text calls, the editor's read-out and entry box, and accessibility.
// Free of VST 3 types (UTF-16 code units as char16_t-sized integers) and of the C locale: the
// decimal point is always '.', whatever locale the host has set.

#include <cstddef>
#include <optional>
#include <string>

namespace zel::oneknob {

/// Longest amount text, in characters (the host's 128-unit string keeps one for the terminator).
inline constexpr std::size_t maxAmountTextLength = 127;

/// The text of an amount without the heap: at most "-100.0" long.
struct AmountText {
    char characters[8];
    std::size_t length;
};

/// "Auto" at exactly 0.5; otherwise the plain value rounded to one decimal (halves away from zero),
/// with a sign, as "%+.0f" when it has no fractional part and "%+.1f" otherwise ("+50", "-47.5").
/// A non-finite value reads as 0.5; values are clamped to 0..1; a negative zero shows as "+0".
AmountText amountText(double normalized) noexcept;
/// The same as a string.
std::string amountToText(double normalized);

/// Reads the user's text: "auto" in any case, or a decimal number with an optional leading '+'
/// and an optional trailing '%', spaces and tabs around it. Returns the normalised value clamped
/// to 0..1, or nothing when the text is refused (see amount_text.cpp for the exact rules).
/// `text` is NUL-terminated; any code unit above 127 refuses it.
template <typename CodeUnit>
std::optional<double> amountFromText(const CodeUnit* text);

/// The same for 8-bit text.
std::optional<double> amountFromAscii(const char* text);

} // namespace zel::oneknob
