// Checklist rows 6.5: automation inside blocks and malformed queues (A5-A11, A13, A14).
#include "harness.h"
#include "host_objects.h"
#include "module.h"
#include "processing.h"

#include "pluginterfaces/vst/ivstunits.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::conformance;

namespace {

double floatResolution(double v) { return static_cast<double>(static_cast<float>(v)); }

} // namespace

VEXLO_CHECK(640, "A5", "automation inside audio blocks; getParamNormalized shows the value reached")
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int interval : {100, 50, 1, 10, 1000})
        for (int which = 0; which < 3; ++which) { // amount, bypass, both
            Driver d(check, Setup{44100.0, 1024, kSample32, 2});
            if (!d.start())
                return;
            Lane amount{1, {}}, bypass{0, {}};
            const std::int64_t length = interval >= 1000 ? 4000 : 192;
            for (std::int64_t t = 0; t < length; t += interval) {
                amount.points.push_back({t, floatResolution(unit(random))});
                bypass.points.push_back({t, unit(random) < 0.5 ? 0.0 : 1.0});
            }
            std::vector<Lane> lanes;
            if (which != 1)
                lanes.push_back(amount);
            if (which != 0)
                lanes.push_back(bypass);
            const Signal input = noise(2, static_cast<std::size_t>(length), 6);
            d.run(input, {interval >= 1000 ? 1000 : 64}, lanes);
            if (which != 1)
                EXPECT(d.fx.controller->getParamNormalized(1) == amount.points.back().second, "interval ", interval,
                       ": amount reached ", d.fx.controller->getParamNormalized(1));
            if (which != 0)
                EXPECT(d.fx.controller->getParamNormalized(0) == bypass.points.back().second, "interval ", interval,
                       ": bypass reached");
        }
    // Bound values only.
    Driver d(check, Setup{48000.0, 256, kSample64, 2});
    if (!d.start())
        return;
    Lane bounds{1, {}};
    for (std::int64_t t = 0; t < 2048; t += 32)
        bounds.points.push_back({t, (t / 32) % 2 ? 1.0 : 0.0});
    d.run(noise(2, 2048, 7), {256}, {bounds});
    EXPECT(d.fx.controller->getParamNormalized(1) == 1.0, "bound values");
}

VEXLO_CHECK(650, "A6", "malformed queues")
{
    Driver d(check, Setup{48000.0, 64, kSample32, 2});
    if (!d.start())
        return;
    const Signal input = noise(2, 64, 8);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        std::function<void(ParamChanges&)> build;
        tresult expected;
        double amountAfter; // -1: not checked
    };
    std::vector<Point> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back({i % 64, (i % 100) / 100.0});
    const Row rows[] = {
        {"empty queue", [](ParamChanges& p) { p.add(new ParamQueue(1, {})); }, kResultOk, 0.5},
        {"\"no parameter\" id",
         [](ParamChanges& p) {
             p.add(new ParamQueue(0xFFFFFFFF, {{0, 0.9}}));
         },
         kResultOk, 0.5},
        {"unknown ids",
         [](ParamChanges& p) {
             p.add(new ParamQueue(2, {{0, 0.9}}));
             p.add(new ParamQueue(0x7FFFFFFF, {{3, 0.1}}));
         },
         kResultOk, 0.5},
        {"null queue",
         [](ParamChanges& p) {
             p.add(nullptr);
             p.add(new ParamQueue(1, {{0, 0.25}}));
         },
         kResultOk, 0.25},
        {"second queue for one id",
         [](ParamChanges& p) {
             p.add(new ParamQueue(1, {{0, 0.3}}));
             p.add(new ParamQueue(1, {{0, 0.4}}));
         },
         kInvalidArgument, 0.25},
        {"offsets 0, n-1, n",
         [](ParamChanges& p) {
             p.add(new ParamQueue(1, {{0, 0.1}, {63, 0.2}, {64, 0.3}}));
         },
         kResultOk, 0.3},
        {"offsets -1 and huge",
         [](ParamChanges& p) {
             p.add(new ParamQueue(1, {{-1, 0.9}, {1 << 30, 0.8}, {5, 0.35}}));
         },
         kResultOk, 0.35},
        {"unsorted offsets",
         [](ParamChanges& p) {
             p.add(new ParamQueue(1, {{40, 0.6}, {10, 0.45}}));
         },
         kResultOk, 0.45},
        {"two points on one offset",
         [](ParamChanges& p) {
             p.add(new ParamQueue(1, {{7, 0.7}, {7, 0.55}}));
         },
         kResultOk, 0.55},
        {"1000 points in 64 samples", [&](ParamChanges& p) { p.add(new ParamQueue(1, many)); }, kResultOk, 0.99},
        {"point count above the points",
         [](ParamChanges& p) {
             auto* q = new ParamQueue(1, {{0, 0.65}});
             q->misreportCount = true;
             q->reportedCount = 100000;
             p.add(q);
         },
         kResultOk, 0.65},
        {"negative point count",
         [](ParamChanges& p) {
             auto* q = new ParamQueue(1, {{0, 0.1}});
             q->misreportCount = true;
             q->reportedCount = -5;
             p.add(q);
         },
         kInvalidArgument, 0.65},
        {"values out of range",
         [](ParamChanges& p) {
             p.add(new ParamQueue(1, {{0, -3.0}, {10, 7.0}}));
         },
         kResultOk, 1.0},
        {"non-finite values",
         [=](ParamChanges& p) {
             p.add(new ParamQueue(1, {{0, nan}, {1, inf}, {2, -inf}}));
         },
         kResultOk, 1.0},
    };
    for (const Row& r : rows) {
        ParamChanges changes;
        r.build(changes);
        d.extraChanges = &changes;
        d.block(input, 0, 64, {}, Placement::outOfPlace, r.expected);
        d.extraChanges = nullptr;
        if (r.amountAfter >= 0)
            EXPECT(d.fx.controller->getParamNormalized(1) == r.amountAfter, r.what, ": amount ",
                   d.fx.controller->getParamNormalized(1));
    }
}

VEXLO_CHECK(660, "A7-A9", "last-sample points, jumps, flush against offset 0, unknown ids")
{
    // A7: a point at the last sample and a jump as two adjacent points keep partition invariance
    // (each point is a step from its offset on; decided and written down in the effect).
    const Signal input = noise(2, 4096, 9);
    const std::vector<Lane> lanes = {Lane{1, {{511, 0.9}, {1023, 0.1}, {2000, 0.1}, {2001, 0.8}}}};
    Signal outputs[2];
    int k = 0;
    for (std::vector<int32> sizes : {std::vector<int32>{512}, std::vector<int32>{100, 37, 1}}) {
        Driver d(check, Setup{48000.0, 512, kSample32, 2});
        if (!d.start())
            return;
        d.run(input, sizes, lanes);
        outputs[k++] = d.output;
    }
    EXPECT(identical(outputs[0], outputs[1]), "last-sample points and jumps are partition-invariant");
    // A8: the same change in a flush block before the audio block, and at offset 0 of it.
    Signal a8[2];
    for (int way = 0; way < 2; ++way) {
        Driver d(check, Setup{48000.0, 512, kSample32, 2});
        if (!d.start())
            return;
        ParamChanges changes;
        changes.add(new ParamQueue(1, {{0, 0.85}}));
        d.extraChanges = &changes;
        if (way == 0)
            d.block(input, 0, 0);
        d.extraChanges = way == 0 ? nullptr : &changes;
        d.block(input, 0, 512);
        d.extraChanges = nullptr;
        d.run(input, {512});
        a8[way] = d.output;
        EXPECT(d.fx.controller->getParamNormalized(1) == 0.85, "A8 way ", way, ": state");
    }
    EXPECT(identical(a8[0], a8[1]), "A8: flush block and offset 0 give the same audio");
    // A9: queues for unknown ids with wild values change nothing.
    Signal a9[2];
    for (int way = 0; way < 2; ++way) {
        Driver d(check, Setup{48000.0, 512, kSample32, 2});
        if (!d.start())
            return;
        for (int b = 0; b < 8; ++b) {
            ParamChanges changes;
            if (way == 1) {
                changes.add(new ParamQueue(7, {{0, 1e300}, {5, -4.0}}));
                changes.add(new ParamQueue(0x80000000u, {{1, std::numeric_limits<double>::quiet_NaN()}}));
            }
            d.extraChanges = &changes;
            d.block(input, static_cast<std::size_t>(b) * 512, 512);
            d.extraChanges = nullptr;
        }
        a9[way] = d.output;
    }
    EXPECT(identical(a9[0], a9[1]), "A9: unknown ids change nothing");
}

VEXLO_CHECK(670, "A10-A11", "random parameter sets between blocks; the source of truth")
{
    std::mt19937 random(10);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Driver d(check, Setup{48000.0, 512, kSample32, 2});
    if (!d.start())
        return;
    const Signal input = noise(2, 512 * 5, 11);
    for (int set = 0; set < 50 && !check.failed(); ++set) {
        const bool snap = set % 5 == 4;
        double a = unit(random), b = unit(random);
        if (snap)
            a = std::round(a), b = std::round(b);
        d.fx.controller->setParamNormalized(1, a);
        d.fx.controller->setParamNormalized(0, b);
        for (int blockIndex = 0; blockIndex < 5; ++blockIndex)
            d.block(input, static_cast<std::size_t>(512 * blockIndex), 512);
    }
    // A11: a host value set between blocks is used from the next block; automation in the block
    // then takes over and is what the host sees afterwards; echoing the value back changes nothing.
    d.fx.controller->setParamNormalized(1, 0.2);
    d.block(input, 0, 512, {Lane{1, {{d.now + 100, 0.7}}}});
    EXPECT(d.fx.controller->getParamNormalized(1) == 0.7, "automation reached 0.7");
    TestStream state;
    EXPECT(d.fx.component->getState(&state) == kResultOk && state.data.size() == 20, "getState");
    double saved = 0;
    std::memcpy(&saved, state.data.data() + 12, 8);
    EXPECT(saved == 0.7, "getState reflects the automated value");
    d.fx.controller->setParamNormalized(1, 0.7); // the echo
    EXPECT(d.fx.controller->getParamNormalized(1) == 0.7, "echo");
}

VEXLO_CHECK(680, "A13-A14", "no restartComponent in normal use; one root unit, no program lists")
{
    Driver d(check, Setup{48000.0, 512, kSample32, 2});
    auto* handler = new ComponentHandler();
    std::string error;
    if (!EXPECT(d.fx.createInitialized(check.module().factory(), error), error))
        return;
    d.fx.controller->setComponentHandler(handler);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    d.fx.processor->setupProcessing(setup);
    d.fx.component->setActive(true);
    d.fx.processor->setProcessing(true);
    d.run(noise(2, 4096, 12), {512}, {Lane{1, {{100, 0.9}}}, Lane{0, {{2000, 1.0}}}});
    d.fx.controller->setParamNormalized(1, 0.3);
    for (const auto& call : handler->calls())
        EXPECT(call.what != "restartComponent" && call.what != "performEdit" && call.what != "beginEdit",
               "the host was called back: ", call.what);
    d.fx.controller->setComponentHandler(nullptr);
    handler->release();

    IUnitInfo* units = nullptr;
    if (!EXPECT(d.fx.component->queryInterface(IUnitInfo::iid, reinterpret_cast<void**>(&units)) == kResultOk,
                "IUnitInfo"))
        return;
    EXPECT(units->getUnitCount() == 1, "one unit");
    UnitInfo info{};
    EXPECT(units->getUnitInfo(0, info) == kResultOk && info.id == kRootUnitId && info.parentUnitId == kNoParentUnitId &&
               info.name[0] != 0 && info.programListId == kNoProgramListId,
           "the root unit");
    EXPECT(units->getUnitInfo(1, info) != kResultOk && units->getUnitInfo(-1, info) != kResultOk, "bad unit indices");
    EXPECT(units->getProgramListCount() == 0, "no program lists");
    ProgramListInfo list{};
    EXPECT(units->getProgramListInfo(0, list) != kResultOk, "program list 0");
    String128 name;
    EXPECT(units->getProgramName(0, 0, name) != kResultOk && units->getProgramName(-1, 0, name) != kResultOk,
           "program names");
    EXPECT(units->getProgramInfo(5, 0, "x", name) != kResultOk, "program info");
    EXPECT(units->selectUnit(0) == kResultOk && units->getSelectedUnit() == 0, "selectUnit");
    units->release();
}
