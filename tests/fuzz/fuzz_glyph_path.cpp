// libFuzzer target: the glyph path language (editor/path_parser.h). Any bytes give either figures
// or one failure: a failure names an offset inside the text, a known error with a description, and
// no figures; success gives only finite points and at most one segment per token. Figures made of
// lines are written back as path text (M, L, Z, exact decimals) and must read back identically.
//
// Input: the path text.

#include "fuzz_support.h"

#include "editor/path_parser.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace zel::oneknob;
using zel::fuzz::require;

bool finite(const PathPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

void appendNumber(std::string& text, double value)
{
    char number[40];
    std::snprintf(number, sizeof number, " %.17g", value);
    text += number;
}

bool sameFigures(const ParsedPath& a, const ParsedPath& b)
{
    if (a.figures.size() != b.figures.size())
        return false;
    for (std::size_t f = 0; f < a.figures.size(); ++f) {
        const PathFigure& x = a.figures[f];
        const PathFigure& y = b.figures[f];
        if (!(x.start == y.start) || x.closed != y.closed || x.segments.size() != y.segments.size())
            return false;
        for (std::size_t s = 0; s < x.segments.size(); ++s)
            if (x.segments[s].kind != y.segments[s].kind || !(x.segments[s].end == y.segments[s].end))
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ParsedPath parsed = parsePathText(text);
    const char* description = describePathError(parsed.error);
    require(description != nullptr && description[0] != '\0');
    if (!parsed.ok()) {
        require(parsed.figures.empty());
        require(parsed.errorOffset <= size);
        require(parsed.error >= PathError::unknownCommand && parsed.error <= PathError::tooManyTokens);
        return 0;
    }

    std::size_t segments = 0;
    bool onlyLines = true;
    for (const PathFigure& figure : parsed.figures) {
        require(finite(figure.start));
        require(!figure.segments.empty()); // a figure opens with its first segment
        for (const PathSegment& s : figure.segments) {
            require(finite(s.end));
            if (s.kind == SegmentKind::cubic)
                require(finite(s.control1) && finite(s.control2));
            else
                require(s.kind == SegmentKind::line);
            onlyLines = onlyLines && s.kind == SegmentKind::line;
        }
        segments += figure.segments.size();
    }
    require(segments <= maxPathTokens);

    if (!onlyLines)
        return 0;
    std::string written;
    std::size_t tokens = 0;
    for (const PathFigure& figure : parsed.figures) {
        written += " M";
        appendNumber(written, figure.start.x);
        appendNumber(written, figure.start.y);
        for (const PathSegment& s : figure.segments) {
            written += " L";
            appendNumber(written, s.end.x);
            appendNumber(written, s.end.y);
        }
        if (figure.closed)
            written += " Z";
        tokens += 1 + figure.segments.size() + (figure.closed ? 1 : 0);
    }
    if (tokens > maxPathTokens)
        return 0;
    const ParsedPath again = parsePathText(written);
    require(again.ok());
    require(sameFigures(parsed, again));
    return 0;
}
