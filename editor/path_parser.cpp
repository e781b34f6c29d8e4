#include "editor/path_parser.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace zel::oneknob {
namespace {

bool isSeparator(char c) { return c == ' ' || c == ','; }

bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }

int argumentCount(char command)
{
    switch (command) {
    case 'M':
    case 'L':
        return 2;
    case 'H':
    case 'V':
        return 1;
    case 'Q':
        return 4;
    default:
        return 0; // Z
    }
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    ParsedPath run()
    {
        std::size_t tokens = 0;
        char lastCommand = 0;
        for (;;) {
            if (pos_ == text_.size()) {
                break;
            }
            if (tokens == maxPathTokens) {
                return fail(PathError::tooManyTokens);
            }
            skipSeparators();
            if (pos_ == text_.size()) {
                break;
            }
            char command = text_[pos_];
            if (isCapital(command)) {
                if (argumentCount(command) == 0 && command != 'Z') {
                    return fail(PathError::unknownCommand);
                }
                ++pos_;
            } else if (lastCommand == 0) {
                return fail(PathError::argumentWithoutCommand);
            } else if (lastCommand == 'Z') {
                return fail(PathError::argumentAfterClose);
            } else {
                command = lastCommand == 'M' ? 'L' : lastCommand;
            }
            ++tokens;
            double arguments[4] = {};
            for (int i = 0; i < argumentCount(command); ++i) {
                if (!readNumber(arguments[i])) {
                    return fail(error_);
                }
            }
            apply(command, arguments);
            lastCommand = command;
        }
        ParsedPath result;
        result.figures = std::move(figures_);
        return result;
    }

private:
    void skipSeparators()
    {
        while (pos_ < text_.size() && isSeparator(text_[pos_])) {
            ++pos_;
        }
    }

    bool readNumber(double& value)
    {
        skipSeparators();
        if (pos_ == text_.size()) {
            error_ = PathError::incompleteCommand;
            return false;
        }
        const char* first = text_.data() + pos_;
        const char* last = text_.data() + text_.size();
        const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
        if (ec == std::errc::result_out_of_range) {
            error_ = PathError::numberOutOfRange;
            return false;
        }
        if (ec != std::errc{}) {
            error_ = PathError::badNumber;
            return false;
        }
        if (!std::isfinite(value)) {
            error_ = PathError::numberNotFinite;
            return false;
        }
        pos_ += static_cast<std::size_t>(end - first);
        return true;
    }

    PathFigure& openFigure()
    {
        if (!figureOpen_) {
            PathFigure figure;
            figure.start = current_;
            figures_.push_back(std::move(figure));
            figureOpen_ = true;
        }
        return figures_.back();
    }

    void addLine(PathPoint to)
    {
        PathSegment segment;
        segment.end = to;
        openFigure().segments.push_back(segment);
        current_ = to;
    }

    void apply(char command, const double* a)
    {
        switch (command) {
        case 'M':
            figureOpen_ = false;
            current_ = {a[0], a[1]};
            figureStart_ = current_;
            break;
        case 'L':
            addLine({a[0], a[1]});
            break;
        case 'H':
            addLine({a[0], current_.y});
            break;
        case 'V':
            addLine({current_.x, a[0]});
            break;
        case 'Q': {
            // The quadratic P0, Q, P as a cubic: P0, P0 + 2/3 (Q - P0), P + 2/3 (Q - P), P, written
            // as weighted sums so that finite numbers give finite points (Q - P0 can overflow).
            const PathPoint p0 = current_;
            const PathPoint q{a[0], a[1]};
            const PathPoint p{a[2], a[3]};
            const auto twoThirdsTowards = [](const PathPoint& from, const PathPoint& to) {
                return PathPoint{from.x / 3.0 + to.x * (2.0 / 3.0), from.y / 3.0 + to.y * (2.0 / 3.0)};
            };
            PathSegment segment;
            segment.kind = SegmentKind::cubic;
            segment.control1 = twoThirdsTowards(p0, q);
            segment.control2 = twoThirdsTowards(p, q);
            segment.end = p;
            openFigure().segments.push_back(segment);
            current_ = p;
            break;
        }
        default: // Z
            if (figureOpen_) {
                figures_.back().closed = true;
                figureOpen_ = false;
            }
            current_ = figureStart_;
            break;
        }
    }

    ParsedPath fail(PathError error) const
    {
        ParsedPath result;
        result.error = error;
        result.errorOffset = pos_;
        return result;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    PathError error_ = PathError::none;
    PathPoint current_;     // (0, 0) before the first command
    PathPoint figureStart_; // likewise
    bool figureOpen_ = false;
    std::vector<PathFigure> figures_;
};

} // namespace

ParsedPath parsePathText(std::string_view text) { return Parser(text).run(); }

const char* describePathError(PathError error) noexcept
{
    switch (error) {
    case PathError::none:
        return "no error";
    case PathError::unknownCommand:
        return "unknown command letter";
    case PathError::argumentWithoutCommand:
        return "numbers before the first command";
    case PathError::argumentAfterClose:
        return "numbers after Z";
    case PathError::badNumber:
        return "a number was expected";
    case PathError::numberOutOfRange:
        return "number out of range";
    case PathError::numberNotFinite:
        return "number not finite";
    case PathError::incompleteCommand:
        return "the text ends inside a command";
    case PathError::tooManyTokens:
        return "more than 2048 tokens";
    }
    return "unknown error";
}

} // namespace zel::oneknob
