/*
 * Turns automation text into a list of parameter changes ordered by sample, in two separate steps.
 * parseAutomation cuts the text into lines and words, checks each field and collects points in
 * seconds, stopping at the first bad line. scheduleAutomation then needs the sample rate to turn
 * those points into sorted sample positions. amountFromUser is the shared gate for amount values:
 * the plug-in's parser decides what is an amount, and a second reading of the number here decides
 * whether it is in range. No state is kept between calls.
 */
#include "tools/vexlo-render/automation.h"

#include "plugin/amount_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace zel::render {
namespace {

// Strips '\r' as well as blanks, so lines ending in CR LF parse like those ending in LF. The
// result is a view into the caller's text, empty when there is nothing but blanks.
std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Takes the first word off `rest` and leaves the remainder, which still starts with its separator.
// When no word is left it returns an empty view, so a missing field reaches the caller's checks as
// an empty word.
std::string_view nextWord(std::string_view& rest)
{
    rest = trim(rest);
    const auto end = rest.find_first_of(" \t");
    const std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    return word;
}

bool parseSeconds(std::string_view word, double& seconds)
{
    if (word.empty() || word.size() > 64)
        return false;
    // strtod needs a terminated string, which a view into the file text is not, hence the copy;
    // the length check above bounds it.
    const std::string s(word);
    char* end = nullptr;
    seconds = std::strtod(s.c_str(), &end);
    // Plain decimal seconds only: no hexadecimal, no "inf"/"nan", nothing left over.
    const bool plain = s.find_first_not_of("0123456789.eE+-") == std::string::npos;
    // The character set alone would let "1e" or "1-2" through; comparing `end` with the full
    // length refuses them. The upper limit also keeps seconds times sample rate far inside the
    // 64-bit sample position at audio rates.
    return plain && end == s.c_str() + s.size() && std::isfinite(seconds) && seconds >= 0.0 && seconds < 1e7;
}

} // namespace

std::optional<double> amountFromUser(std::string_view text, bool& outOfRange)
{
    outOfRange = false;
    // The plug-in's parser reads up to a NUL; a NUL inside the text must not cut it short.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto amount = oneknob::amountFromAscii(std::string(text).c_str());
    if (!amount)
        return std::nullopt;
    // Taken by the parser, so "Auto" or one decimal number with an optional '+' and '%', blanks around.
    std::string_view number = trim(text);
    if (!number.empty() && number.back() == '%')
        number = trim(number.substr(0, number.size() - 1));
    // std::from_chars does not accept a leading '+', so "+150 %" has to be reduced to "150" before
    // it is read.
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    double value = 0.0;
    const auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), value);
    // "Auto" fails the numeric read and so passes straight on to the parser's result. Exactly 100
    // or -100 is accepted, while "+150" sets the flag, which lets the caller tell a range error
    // from unreadable text.
    if (failure == std::errc() && end == number.data() + number.size() && std::abs(value) > 100.0) {
        outOfRange = true;
        return std::nullopt;
    }
    return amount;
}

bool parseAutomation(std::string_view text, std::vector<AutomationPoint>& points, std::string& error)
{
    points.clear();
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF"; // written in front by some editors
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark)
        text.remove_prefix(byteOrderMark.size());
    int lineNumber = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A last line without a newline is still handled: the text becomes empty and the loop ends
        // after this pass.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        ++lineNumber;
        if (const auto hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        std::string_view rest = trim(line);
        if (rest.empty())
            continue;

        // The message is appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
        // chains of operator+ with temporaries.
        const auto fail = [&](std::string_view quoted, std::string_view what) {
            error = "line ";
            error += std::to_string(lineNumber);
            error += ": ";
            error += '\'';
            error += quoted;
            error += "' ";
            error += what;
            error += " (expected 'SECONDS amount VALUE' or 'SECONDS bypass on|off')";
            // Drops the points of earlier good lines too, so a failed parse never leaves a partial
            // list behind.
            points.clear();
            return false;
        };
        AutomationPoint point;
        const std::string_view secondsWord = nextWord(rest);
        if (!parseSeconds(secondsWord, point.seconds))
            return fail(secondsWord, "is not a time in seconds");
        const std::string_view kind = nextWord(rest);
        // The value is the whole remainder rather than one word, so "50 %" stays together and
        // surplus words after on or off are refused.
        rest = trim(rest);
        if (kind == "amount") {
            bool outOfRange = false;
            const auto amount = amountFromUser(rest, outOfRange);
            if (outOfRange)
                return fail(rest, "is outside -100 to +100");
            if (!amount)
                return fail(rest, "is not an amount (Auto, +50, -25.5, 50%)");
            point.kind = AutomationPoint::Kind::amount;
            point.value = *amount;
        } else if (kind == "bypass") {
            if (rest != "on" && rest != "off")
                return fail(rest, "is not on or off");
            point.kind = AutomationPoint::Kind::bypass;
            point.value = rest == "on" ? 1.0 : 0.0;
        } else {
            return fail(kind, "is not a parameter (amount or bypass)");
        }
        points.push_back(point);
    }
    return true;
}

std::vector<ScheduledChange> scheduleAutomation(const std::vector<AutomationPoint>& points, double sampleRate)
{
    std::vector<ScheduledChange> changes;
    changes.reserve(points.size());
    // Rounds to the nearest sample: 1.00001 s at 48000 Hz is 48000.48 and becomes 48000, the same
    // position as 1 s, so distinct times can tie.
    for (const AutomationPoint& p : points)
        changes.push_back({std::llround(p.seconds * sampleRate), p.kind, p.value});
    // Sorted by position, then bypass before amount, then the file's order (the order a stable sort
    // keeps; std::stable_sort itself draws a deprecation warning from libstdc++ 12 under clang).
    std::vector<std::size_t> order(changes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const ScheduledChange& x = changes[a];
        const ScheduledChange& y = changes[b];
        if (x.sample != y.sample)
            return x.sample < y.sample;
        if (x.kind != y.kind)
            return x.kind == AutomationPoint::Kind::bypass;
        // The index is the final tie-break; no two entries compare equal, so the unstable
        // std::sort gives one fixed result.
        return a < b;
    });
    std::vector<ScheduledChange> sorted;
    sorted.reserve(changes.size());
    for (std::size_t i : order)
        sorted.push_back(changes[i]);
    return sorted;
}

} // namespace zel::render
