#pragma once
// The knob in the user's terms, read and written with the plug-in's own amount texts, so that
// "--amount +50" means exactly what typing +50 into the plug-in means.

#include <optional>
#include <string>
#include <string_view>

namespace zel::render {

/// "Auto", "+50", "-25.5", "50%"... as a normalised amount 0..1, or nothing when the text is not
/// an amount.
std::optional<double> parseAmount(std::string_view text);

/// The plug-in's display text of a normalised amount ("Auto", "+60", "-47.5").
std::string amountText(double normalised);

} // namespace zel::render
