// The block slicer on its own: a table of host blocks with their parameter points, and the slices,
// final values and change flags each must give. The process callback and the renderer both cut
// their blocks with it (their own tests and the real-host null prove that end to end).
#include "plugin/block_slicer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zel::oneknob {
namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

struct Point {
    std::int32_t offset;
    double value;
    bool readFails = false;
};

/// A host queue on a list of points; logs which points were read.
class ListReader final : public ChangePointReader {
public:
    ListReader(std::vector<Point> points, char name, std::string& log)
        : points_(std::move(points)), name_(name), log_(log)
    {}
    ChangePointQueue queue() noexcept
    {
        return points_.empty() ? ChangePointQueue{} : ChangePointQueue{this, static_cast<std::int32_t>(points_.size())};
    }
    bool readPoint(std::int32_t index, std::int32_t& offset, double& value) noexcept override
    {
        const Point& p = points_[static_cast<std::size_t>(index)];
        log_ += name_;
        if (p.readFails)
            return false;
        offset = p.offset;
        value = p.value;
        return true;
    }

private:
    std::vector<Point> points_;
    char name_;
    std::string& log_;
};

struct Slice {
    std::int32_t start;
    std::int32_t length;
    double amount;
    bool bypass;
};

struct Case {
    const char* what;
    std::int32_t numSamples;
    std::vector<Point> bypass;
    std::vector<Point> amount;
    std::vector<Slice> slices;
    double finalAmount;
    bool finalBypass;
    bool amountChanged;
    bool bypassChanged;
};

// Every case starts from amount 0.5, bypass off.
const std::vector<Case> cases = {
    {"no points: one slice", 256, {}, {}, {{0, 256, 0.5, false}}, 0.5, false, false, false},
    {"amount at 100 of 256",
     256,
     {},
     {{100, 0.8}},
     {{0, 100, 0.5, false}, {100, 156, 0.8, false}},
     0.8,
     false,
     true,
     false},
    {"amount at 100, bypass at 50",
     256,
     {{50, 1.0}},
     {{100, 0.8}},
     {{0, 50, 0.5, false}, {50, 50, 0.5, true}, {100, 156, 0.8, true}},
     0.8,
     true,
     true,
     true},
    {"both at one sample: one cut, both apply to the slice that starts there",
     256,
     {{64, 1.0}},
     {{64, 0.25}},
     {{0, 64, 0.5, false}, {64, 192, 0.25, true}},
     0.25,
     true,
     true,
     true},
    {"two amount points at one offset: the later one is used, the change still counts",
     256,
     {},
     {{10, 0.9}, {10, 0.5}},
     {{0, 10, 0.5, false}, {10, 246, 0.5, false}},
     0.5,
     false,
     true,
     false},
    {"bypass 0.5 switches on, 0.4999 off",
     100,
     {{20, 0.5}, {60, 0.4999}},
     {},
     {{0, 20, 0.5, false}, {20, 40, 0.5, true}, {60, 40, 0.5, false}},
     0.5,
     false,
     false,
     true},
    {"a point at the block end is taken but starts no slice",
     256,
     {},
     {{256, 1.0}},
     {{0, 256, 0.5, false}},
     1.0,
     false,
     true,
     false},
    {"points at offset 0 apply to the whole block",
     32,
     {{0, 1.0}},
     {{0, 0.0}},
     {{0, 32, 0.0, true}},
     0.0,
     true,
     true,
     true},
    {"a zero-sample block takes its points and gives no slice", 0, {{0, 0.7}}, {{0, 0.8}}, {}, 0.8, true, true, true},
    {"an unordered point takes effect at the current position",
     256,
     {},
     {{200, 0.9}, {100, 0.2}},
     {{0, 200, 0.5, false}, {200, 56, 0.2, false}},
     0.2,
     false,
     true,
     false},
    {"invalid points are skipped, later valid ones still apply",
     128,
     {{-1, 1.0}, {129, 1.0}, {5, notANumber}, {6, 1.0, true}, {40, 1.0}},
     {{7, infinity}, {8, -infinity}, {90, 0.75}},
     {{0, 40, 0.5, false}, {40, 50, 0.5, true}, {90, 38, 0.75, true}},
     0.75,
     true,
     true,
     true},
    {"amounts are clamped to 0..1",
     64,
     {},
     {{16, 1.5}, {32, -0.25}},
     {{0, 16, 0.5, false}, {16, 16, 1.0, false}, {32, 32, 0.0, false}},
     0.0,
     false,
     true,
     false},
    {"points that keep the value cut the block but change nothing",
     64,
     {{8, 0.0}},
     {{16, 0.5}},
     {{0, 8, 0.5, false}, {8, 8, 0.5, false}, {16, 48, 0.5, false}},
     0.5,
     false,
     false,
     false},
};

TEST(BlockSlicer, CutsEachBlockAtItsPoints)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        ListReader bypass(c.bypass, 'b', log);
        ListReader amount(c.amount, 'a', log);
        BlockSlicer slicer(c.numSamples, bypass.queue(), amount.queue());
        slicer.start(0.5, false);
        std::vector<BlockSlice> got;
        for (BlockSlice s; slicer.nextSlice(s);)
            got.push_back(s);

        ASSERT_EQ(got.size(), c.slices.size());
        std::int32_t covered = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].startSample, c.slices[i].start);
            EXPECT_EQ(got[i].lengthSamples, c.slices[i].length);
            EXPECT_EQ(got[i].amount, c.slices[i].amount);
            EXPECT_EQ(got[i].bypass, c.slices[i].bypass);
            EXPECT_EQ(got[i].startSample, covered) << "slices follow each other without a gap";
            EXPECT_GT(got[i].lengthSamples, 0);
            covered += got[i].lengthSamples;
        }
        EXPECT_EQ(covered, c.numSamples);
        EXPECT_EQ(slicer.amount(), c.finalAmount);
        EXPECT_EQ(slicer.bypass(), c.finalBypass);
        EXPECT_EQ(slicer.amountChanged(), c.amountChanged);
        EXPECT_EQ(slicer.bypassChanged(), c.bypassChanged);
        EXPECT_EQ(log.size(), c.bypass.size() + c.amount.size()) << "every point is read once: " << log;
        EXPECT_FALSE(slicer.nextSlice(got.emplace_back())) << "a complete block stays complete";
    }
}

TEST(BlockSlicer, ReadsTheFirstPointsBeforeTheStartValuesAndTheRestAsItGoes)
{
    // The process callback takes its block-start snapshot after the queues' first points were
    // found; later points are read only when the slicing reaches them.
    std::string log;
    ListReader bypass({{10, 1.0}, {20, 0.0}}, 'b', log);
    ListReader amount({{15, 0.3}, {30, 0.6}}, 'a', log);
    BlockSlicer slicer(64, bypass.queue(), amount.queue());
    EXPECT_EQ(log, "ba") << "bypass first, then amount";
    slicer.start(0.5, false);
    BlockSlice s;
    ASSERT_TRUE(slicer.nextSlice(s));
    EXPECT_EQ(log, "ba");
    ASSERT_TRUE(slicer.nextSlice(s)); // at 10: the bypass point is taken and the next one read
    EXPECT_EQ(log, "bab");
    EXPECT_EQ(s.lengthSamples, 5);
}

TEST(BlockSlicer, StartValuesAreInForceUntilTheFirstPoint)
{
    std::string log;
    ListReader none({}, 'b', log);
    ListReader amount({{48, 0.1}}, 'a', log);
    BlockSlicer slicer(96, none.queue(), amount.queue());
    slicer.start(0.9, true);
    BlockSlice s;
    ASSERT_TRUE(slicer.nextSlice(s));
    EXPECT_EQ(s.amount, 0.9);
    EXPECT_TRUE(s.bypass);
    EXPECT_EQ(s.lengthSamples, 48);
    ASSERT_TRUE(slicer.nextSlice(s));
    EXPECT_EQ(s.amount, 0.1);
    EXPECT_TRUE(s.bypass);
    EXPECT_FALSE(slicer.nextSlice(s));
    EXPECT_FALSE(slicer.bypassChanged());
}

} // namespace
} // namespace zel::oneknob
