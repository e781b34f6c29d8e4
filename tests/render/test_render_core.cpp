// The renderer's pieces in-process: the automation file, its schedule, the level meter.
#include "dsp/engine_limits.h"
#include "tools/vexlo-render/automation.h"
#include "tools/vexlo-render/level_meter.h"
#include "tools/vexlo-render/render_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace zel::render {
namespace {

using dsp::isEngineRate;
using Kind = AutomationPoint::Kind;

TEST(Automation, ReadsTheLinesAHostWouldSend)
{
    const std::string text = "# pops at the start\n"
                             "0 amount Auto\n"
                             "  1.5\tamount +60   # louder part\n"
                             "2 bypass on\n"
                             "2.25 bypass off\r\n"
                             "\n"
                             "3 amount 50 %\n"
                             "4e0 amount -100\n";
    std::vector<AutomationPoint> points;
    std::string error;
    ASSERT_TRUE(parseAutomation(text, points, error)) << error;
    ASSERT_EQ(points.size(), 6u);
    const struct {
        double seconds;
        Kind kind;
        double value;
    } expected[] = {{0, Kind::amount, 0.5},  {1.5, Kind::amount, 0.8}, {2, Kind::bypass, 1},
                    {2.25, Kind::bypass, 0}, {3, Kind::amount, 0.75},  {4, Kind::amount, 0}};
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(points[i].seconds, expected[i].seconds);
        EXPECT_EQ(points[i].kind, expected[i].kind);
        EXPECT_DOUBLE_EQ(points[i].value, expected[i].value);
    }
}

TEST(Automation, RefusesLinesItCannotReadAndNamesThem)
{
    const struct {
        const char* text;
        const char* lineNamed;
    } cases[] = {
        {"1 amount abc\n", "line 1"},    {"0 amount Auto\n-1 amount +5\n", "line 2"},
        {"x amount +5\n", "line 1"},     {"1 volume 3\n", "line 1"},
        {"1 bypass maybe\n", "line 1"},  {"nan amount +5\n", "line 1"},
        {"0x10 amount +5\n", "line 1"},  {"1 amount\n", "line 1"},
        {"1 amount auto %\n", "line 1"}, {"\n\n1 bypass\n", "line 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<AutomationPoint> points;
        std::string error;
        EXPECT_FALSE(parseAutomation(c.text, points, error));
        EXPECT_NE(error.find(c.lineNamed), std::string::npos) << error;
        EXPECT_TRUE(points.empty());
    }
}

TEST(Automation, ScheduleOrdersBySampleBypassFirstAndKeepsTheFileOrderOfOneKind)
{
    const std::vector<AutomationPoint> points = {{1.0, Kind::amount, 0.9},
                                                 {0.5, Kind::amount, 0.1},
                                                 {1.0, Kind::bypass, 1.0},
                                                 {1.0, Kind::amount, 0.7},
                                                 {0.25, Kind::bypass, 0.0}};
    const auto changes = scheduleAutomation(points, 48000.0);
    ASSERT_EQ(changes.size(), 5u);
    EXPECT_EQ(changes[0].sample, 12000);
    EXPECT_EQ(changes[1].sample, 24000);
    EXPECT_EQ(changes[2].kind, Kind::bypass);
    EXPECT_EQ(changes[2].sample, 48000);
    // The later amount at the same sample comes last, so it is the one in force.
    EXPECT_DOUBLE_EQ(changes[3].value, 0.9);
    EXPECT_DOUBLE_EQ(changes[4].value, 0.7);
}

TEST(EngineRates, OtherRatesGoToTheNearestEngineRate)
{
    const struct {
        std::int32_t in;
        std::int32_t out;
    } cases[] = {{8000, 44100},   {22050, 44100},  {32000, 44100}, {47000, 48000}, {64000, 48000},
                 {176400, 96000}, {192000, 96000}, {48000, 48000}, {88200, 88200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(nearestEngineRate(c.in), c.out);
    }
    EXPECT_TRUE(isEngineRate(44100));
    EXPECT_FALSE(isEngineRate(22050));
}

// A sine through the meter: its RMS and peak, and which band its energy lands in.
TEST(LevelMeter, PutsASineInTheRightBand)
{
    const double rate = 48000.0;
    const struct {
        double hz;
        bool low;
        bool band;
    } cases[] = {{20.0, true, false}, {1000.0, false, false}, {7000.0, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        LevelMeter meter(rate, 2);
        std::vector<float> frames;
        for (int i = 0; i < 96000; ++i) {
            const auto x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * c.hz * i / rate));
            frames.push_back(x);
            frames.push_back(x);
        }
        meter.add(frames.data(), 96000);
        const LevelSummary s = meter.summary();
        const double rmsDb = 20.0 * std::log10(0.5 / std::sqrt(2.0)); // −9.03 dB
        EXPECT_NEAR(*s.rmsDb, rmsDb, 0.05);
        EXPECT_NEAR(*s.peakDb, 20.0 * std::log10(0.5), 0.05);
        EXPECT_NEAR(*s.quietestTenthDb, rmsDb, c.hz < 40.0 ? 1.5 : 0.05); // 50 ms holds one 20 Hz cycle
        EXPECT_EQ(*s.below40HzDb > rmsDb - 3.0, c.low);
        EXPECT_LT(*s.below40HzDb, c.low ? rmsDb + 0.1 : rmsDb - 40.0);
        EXPECT_EQ(*s.band5To9kHzDb > rmsDb - 3.0, c.band);
    }
}

TEST(LevelMeter, QuietestTenthIsTheFloorBetweenPhrasesAndSilenceHasNoLevel)
{
    const double rate = 48000.0;
    LevelMeter meter(rate, 1);
    // 80 windows of a loud tone, 20 windows at 1/100 of its level (−40 dB): the quietest tenth is
    // made of quiet windows only.
    std::vector<float> frames;
    for (int w = 0; w < 100; ++w)
        for (int i = 0; i < 2400; ++i)
            frames.push_back(
                static_cast<float>((w % 5 == 0 ? 0.005 : 0.5) * std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate)));
    meter.add(frames.data(), static_cast<std::int64_t>(frames.size()));
    const LevelSummary s = meter.summary();
    EXPECT_NEAR(*s.quietestTenthDb, 20.0 * std::log10(0.005 / std::sqrt(2.0)), 0.05);

    LevelMeter silent(rate, 1);
    const std::vector<float> zeros(4800, 0.0f);
    silent.add(zeros.data(), 4800);
    EXPECT_FALSE(silent.summary().rmsDb.has_value());
    EXPECT_FALSE(silent.summary().peakDb.has_value());
    // 9 kHz lies above the band of a 16 kHz file: no figure rather than a wrong one.
    LevelMeter narrow(16000.0, 1);
    std::vector<float> tone(16000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] =
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 6000.0 * static_cast<double>(i) / 16000.0));
    narrow.add(tone.data(), 16000);
    EXPECT_TRUE(narrow.summary().rmsDb.has_value());
    EXPECT_FALSE(narrow.summary().band5To9kHzDb.has_value());
}

} // namespace
} // namespace zel::render
