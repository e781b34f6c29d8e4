#pragma once
// The knob's value as text in the editor: the read-out, the value entry box and accessibility.
//
// The rules are the parameter texts' (plugin/amount_text.h), which the host sees: "Auto" at the
// centre, "%+.0f" or "%+.1f" of the user's value v = 200n − 100 elsewhere, and the same parser.
// Both descriptions of the rules agree case for case; what the editor adds is only the buffer
// handling (a caller's buffer and capacity, truncation, a terminator) and UTF-16 input.

#include <cstddef>
#include <optional>

namespace zel::oneknob {

/// Writes the text of the normalised amount into `buffer` (at most capacity − 1 characters and a
/// terminator) and returns the characters written. No buffer or capacity 0: nothing is written.
template <typename CodeUnit>
std::size_t formatAmount(double normalized, CodeUnit* buffer, std::size_t capacity) noexcept;

/// Reads a typed value: success with the normalised amount (clamped to 0..1), or nothing.
/// `text` is NUL-terminated; 128 characters or more, or any character above 127, fail.
template <typename CodeUnit>
std::optional<double> parseAmount(const CodeUnit* text) noexcept;

} // namespace zel::oneknob
