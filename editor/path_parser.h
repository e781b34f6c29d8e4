#pragma once
// The glyph path language: a compact text of absolute drawing commands, parsed into a neutral list
// of figures that a drawing back end turns into its own path (GDI+ GraphicsPath on Windows).
//
//   M x y      start a new figure at (x, y); the current point and the figure's start move there
//   L x y      line to (x, y)
//   H x        horizontal line to x (y kept)
//   V y        vertical line to y (x kept)
//   Q cx cy x y  quadratic curve, stored as the equivalent cubic Bezier
//   Z          close the figure; the current point returns to the figure's start
//
// Tokens (a command letter with its arguments, or a further argument group that repeats the last
// command: L after M, nothing after Z) are separated by any number of spaces and commas. Numbers
// are locale-independent decimals: optional minus sign, digits with an optional point (".9" is
// allowed), optional exponent; no plus sign, and nothing out of range or non-finite. At most
// 2048 tokens: any text after the 2048th, even a separator, fails. Text in, figures or the
// first failure out; nothing else is read or kept, so the parser takes any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zel::oneknob {

struct PathPoint {
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const PathPoint&, const PathPoint&) = default;
};

enum class SegmentKind : std::uint8_t {
    line,  // to `end`
    cubic, // through `control1`, `control2` to `end`
};

struct PathSegment {
    SegmentKind kind = SegmentKind::line;
    PathPoint control1;
    PathPoint control2;
    PathPoint end;
};

// A connected run of segments starting at `start`; `closed` joins its end back to the start.
struct PathFigure {
    PathPoint start;
    std::vector<PathSegment> segments;
    bool closed = false;
};

enum class PathError : std::uint8_t {
    none,
    unknownCommand,         // a capital letter that is not M, L, H, V, Q or Z
    argumentWithoutCommand, // numbers before any command letter
    argumentAfterClose,     // numbers right after Z, which takes none
    badNumber,              // something else where a number belongs (a plus sign, a letter, ...)
    numberOutOfRange,       // too large or too small for a double
    numberNotFinite,        // inf or nan
    incompleteCommand,      // the text ends inside a command's arguments
    tooManyTokens,          // text after the 2048th token
};

inline constexpr std::size_t maxPathTokens = 2048;

struct ParsedPath {
    PathError error = PathError::none;
    std::size_t errorOffset = 0;     // byte offset of the failure in the text
    std::vector<PathFigure> figures; // empty when the text failed

    bool ok() const noexcept { return error == PathError::none; }
};

// Parses one path text. May throw std::bad_alloc; reads nothing but the text.
ParsedPath parsePathText(std::string_view text);

// A short English description of a failure, for messages.
const char* describePathError(PathError error) noexcept;

} // namespace zel::oneknob
