// The glyph path language: one table of texts with the outcome each must have, the figures of the
// cases that shape them, the token limit at its edge, and every glyph of the built-in font.
#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "editor/glyph_table.h"
#include "editor/path_parser.h"

namespace zel::oneknob {
namespace {

struct OutcomeCase {
    const char* name;
    std::string text;
    PathError error;
    std::size_t errorOffset; // checked only when error != none
};

class PathOutcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(PathOutcome, ParsesOrFailsAsListed)
{
    const OutcomeCase& c = GetParam();
    const ParsedPath path = parsePathText(c.text);
    EXPECT_EQ(path.error, c.error) << describePathError(path.error) << " at " << path.errorOffset;
    if (c.error != PathError::none) {
        EXPECT_EQ(path.errorOffset, c.errorOffset);
        EXPECT_TRUE(path.figures.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PathOutcome,
    testing::Values(OutcomeCase{"Empty", "", PathError::none, 0},
                    OutcomeCase{"OnlySeparators", " ,, ", PathError::none, 0},
                    OutcomeCase{"HorizontalLine", "M1 7H6.9", PathError::none, 0},
                    OutcomeCase{"CommasSeparate", "M1,1L2,2", PathError::none, 0},
                    OutcomeCase{"LeadingPointAndExponent", "M.9 -.5L1e1 2E-1", PathError::none, 0},
                    OutcomeCase{"LetterRightAfterNumber", "M1 1L2 2Z", PathError::none, 0},
                    OutcomeCase{"ImplicitQuadratic", "M0 0Q1 1 2 0 3 1 4 0", PathError::none, 0},
                    OutcomeCase{"CloseWithoutFigure", "Z", PathError::none, 0},
                    OutcomeCase{"NumberAfterClose", "M1 1Z 2 2", PathError::argumentAfterClose, 6},
                    OutcomeCase{"CubicIsNotACommand", "M1 1 C2 2", PathError::unknownCommand, 5},
                    OutcomeCase{"RelativeMoveIsNotACommand", "m1 1", PathError::argumentWithoutCommand, 0},
                    OutcomeCase{"LowerCaseAfterCommand", "M1 1 l2 2", PathError::badNumber, 5},
                    OutcomeCase{"PlusSign", "M+1 1", PathError::badNumber, 1},
                    OutcomeCase{"TabIsNoSeparator", "M1\t1", PathError::badNumber, 2},
                    OutcomeCase{"NumberBeforeCommand", "1 1", PathError::argumentWithoutCommand, 0},
                    OutcomeCase{"LoneMinus", "M- 1", PathError::badNumber, 1},
                    OutcomeCase{"Infinity", "M1 inf", PathError::numberNotFinite, 3},
                    OutcomeCase{"NotANumber", "M1 1L2 nan", PathError::numberNotFinite, 7},
                    OutcomeCase{"TooLarge", "M1e400 1", PathError::numberOutOfRange, 1},
                    OutcomeCase{"EndsInsideMove", "M1", PathError::incompleteCommand, 2},
                    OutcomeCase{"EndsAfterLetter", "M1 1L", PathError::incompleteCommand, 5},
                    OutcomeCase{"EndsInsideRepeat", "M1 1 2 2 3", PathError::incompleteCommand, 10},
                    OutcomeCase{"EndsInsideQuadratic", "M0 0Q1 1 2", PathError::incompleteCommand, 10}),
    [](const testing::TestParamInfo<OutcomeCase>& p) { return std::string(p.param.name); });

TEST(PathParser, HorizontalLineIsOneOpenFigure)
{
    const ParsedPath path = parsePathText("M1 7H6.9");
    ASSERT_TRUE(path.ok());
    ASSERT_EQ(path.figures.size(), 1u);
    const PathFigure& figure = path.figures[0];
    EXPECT_EQ(figure.start, (PathPoint{1, 7}));
    EXPECT_FALSE(figure.closed);
    ASSERT_EQ(figure.segments.size(), 1u);
    EXPECT_EQ(figure.segments[0].kind, SegmentKind::line);
    EXPECT_EQ(figure.segments[0].end, (PathPoint{6.9, 7}));
}

TEST(PathParser, NumbersAfterMoveAreLines)
{
    const ParsedPath path = parsePathText("M1.1 3.2 3.35 1.05H3.85");
    ASSERT_TRUE(path.ok());
    ASSERT_EQ(path.figures.size(), 1u);
    const auto& segments = path.figures[0].segments;
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(path.figures[0].start, (PathPoint{1.1, 3.2}));
    EXPECT_EQ(segments[0].kind, SegmentKind::line);
    EXPECT_EQ(segments[0].end, (PathPoint{3.35, 1.05}));
    EXPECT_EQ(segments[1].end, (PathPoint{3.85, 1.05}));
}

TEST(PathParser, QuadraticBecomesTheEquivalentCubic)
{
    const ParsedPath path = parsePathText("M0 0Q3 3 6 0");
    ASSERT_TRUE(path.ok());
    const PathSegment& curve = path.figures.at(0).segments.at(0);
    EXPECT_EQ(curve.kind, SegmentKind::cubic);
    EXPECT_DOUBLE_EQ(curve.control1.x, 2.0);
    EXPECT_DOUBLE_EQ(curve.control1.y, 2.0);
    EXPECT_DOUBLE_EQ(curve.control2.x, 4.0);
    EXPECT_DOUBLE_EQ(curve.control2.y, 2.0);
    EXPECT_EQ(curve.end, (PathPoint{6, 0}));

    // Far-apart finite points still give finite control points.
    const ParsedPath far = parsePathText("M-1.7e308 0Q1.7e308 -1.7e308 0 1.7e308");
    ASSERT_TRUE(far.ok());
    const PathSegment& wide = far.figures.at(0).segments.at(0);
    EXPECT_TRUE(std::isfinite(wide.control1.x) && std::isfinite(wide.control1.y));
    EXPECT_TRUE(std::isfinite(wide.control2.x) && std::isfinite(wide.control2.y));
    EXPECT_NEAR(wide.control1.x / 1.7e308, 1.0 / 3.0, 1e-12);
}

TEST(PathParser, CloseReturnsToTheFigureStart)
{
    // After Z the current point is the start again: H keeps its y, and a line starts a new figure there.
    const ParsedPath path = parsePathText("M1 2L5 6Z H9 M0 0V4 L3 3Z");
    ASSERT_TRUE(path.ok());
    ASSERT_EQ(path.figures.size(), 3u);
    EXPECT_TRUE(path.figures[0].closed);
    EXPECT_EQ(path.figures[1].start, (PathPoint{1, 2}));
    EXPECT_EQ(path.figures[1].segments.at(0).end, (PathPoint{9, 2}));
    EXPECT_FALSE(path.figures[1].closed);
    EXPECT_EQ(path.figures[2].start, (PathPoint{0, 0}));
    EXPECT_EQ(path.figures[2].segments.size(), 2u);
    EXPECT_TRUE(path.figures[2].closed);
}

TEST(PathParser, LineBeforeAnyMoveStartsAtTheOrigin)
{
    const ParsedPath path = parsePathText("L2 3");
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path.figures.at(0).start, (PathPoint{0, 0}));
}

// A text of `tokens` tokens: "M0 0" followed by alternately explicit lines and repeated groups.
std::string tokenText(std::size_t tokens)
{
    std::string text = "M0 0";
    for (std::size_t i = 1; i < tokens; ++i) {
        text += i % 2 == 1 ? " L1 1" : ",2 2";
    }
    return text;
}

TEST(PathParser, AcceptsExactly2048Tokens)
{
    const ParsedPath at = parsePathText(tokenText(maxPathTokens));
    ASSERT_TRUE(at.ok()) << describePathError(at.error);
    EXPECT_EQ(at.figures.at(0).segments.size(), maxPathTokens - 1);

    const std::string over = tokenText(maxPathTokens + 1);
    const ParsedPath beyond = parsePathText(over);
    EXPECT_EQ(beyond.error, PathError::tooManyTokens);
    EXPECT_EQ(beyond.errorOffset, tokenText(maxPathTokens).size());

    // Even a separator after the 2048th token is text too many; before it, separators are free.
    EXPECT_EQ(parsePathText(tokenText(maxPathTokens) + " ").error, PathError::tooManyTokens);
    EXPECT_TRUE(parsePathText(tokenText(maxPathTokens - 1) + " ").ok());
}

// Seeded random texts over the language's own characters and a few strangers: the parser never
// reads outside the text, reports failures inside it, and hands out only finite points.
TEST(PathParser, RandomTextsKeepTheContract)
{
    const std::string alphabet = "MLHVQZCmq0123456789.-+eE ,,  \t\ninfa";
    std::mt19937 random(12);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    int succeeded = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text(static_cast<std::size_t>(length(random)), ' ');
        for (char& c : text) {
            c = alphabet[pick(random)];
        }
        const ParsedPath path = parsePathText(text);
        if (!path.ok()) {
            ASSERT_LE(path.errorOffset, text.size()) << text;
            ASSERT_TRUE(path.figures.empty()) << text;
            continue;
        }
        ++succeeded;
        for (const PathFigure& figure : path.figures) {
            ASSERT_TRUE(std::isfinite(figure.start.x) && std::isfinite(figure.start.y)) << text;
            for (const PathSegment& segment : figure.segments) {
                for (const PathPoint& p : {segment.control1, segment.control2, segment.end}) {
                    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << text;
                }
            }
        }
    }
    EXPECT_GT(succeeded, 100); // the texts reach past the first token often enough
}

TEST(GlyphTable, EveryGlyphParsesAndDrawsSomething)
{
    const std::u16string characters = u"Auto+-0123456789.ONF%";
    ASSERT_EQ(characters.size(), glyphCount);
    for (std::size_t row = 0; row < glyphCount; ++row) {
        const GlyphEntry& glyph = glyphTable[row];
        EXPECT_EQ(glyph.character, characters[row]) << row;
        EXPECT_EQ(glyphRow(glyph.character), static_cast<int>(row));
        const ParsedPath path = parsePathText(glyph.pathText);
        EXPECT_TRUE(path.ok()) << row << ": " << describePathError(path.error);
        ASSERT_FALSE(path.figures.empty()) << row;
        for (const PathFigure& figure : path.figures) {
            EXPECT_FALSE(figure.segments.empty()) << row;
        }
    }
    EXPECT_EQ(glyphRow(u'x'), -1);
    EXPECT_EQ(glyphRow(u'a'), -1);
}

} // namespace
} // namespace zel::oneknob
