#pragma once
// Automation for an offline render, read from a text file, one change per line:
//
//   SECONDS amount VALUE        VALUE in the knob's terms: Auto, +50, -25.5, 50% (the plug-in's
//                               own amount text parser reads it)
//   SECONDS bypass on|off
//
// Blank lines and everything after '#' are ignored. Changes are applied at the exact sample
// (round(SECONDS x sample rate)), the way a host hands sample-accurate parameter points to the
// plug-in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::render {

struct AutomationPoint {
    enum class Kind {
        amount,
        bypass
    };
    double seconds = 0.0;
    Kind kind = Kind::amount;
    double value = 0.5; ///< normalised amount, or 1 (on) / 0 (off) for bypass
};

/// An amount as the command line and the automation file give it: read by the plug-in's own amount
/// text parser, but a number outside -100..+100, which the plug-in would clamp, is refused (with
/// `outOfRange` set), so that a typo never runs at full strength.
std::optional<double> amountFromUser(std::string_view text, bool& outOfRange);

/// Parses the whole text (a UTF-8 byte-order mark in front is skipped). On failure returns false and sets `error` to a one-line message that
/// names the line.
bool parseAutomation(std::string_view text, std::vector<AutomationPoint>& points, std::string& error);

/// One parameter change at a sample position of the engine's rate.
struct ScheduledChange {
    std::int64_t sample = 0;
    AutomationPoint::Kind kind = AutomationPoint::Kind::amount;
    double value = 0.5;
};

/// The points as sample positions at `sampleRate`, ordered by position; at the same position the
/// bypass changes come before the amount changes (as the plug-in takes them), and changes of one
/// kind keep the file's order (the later one wins).
std::vector<ScheduledChange> scheduleAutomation(const std::vector<AutomationPoint>& points, double sampleRate);

} // namespace zel::render
