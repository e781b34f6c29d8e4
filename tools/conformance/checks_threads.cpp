// Checklist rows 6.7: threading (H1-H4, H6, H8). The plug-in's editor thread is exercised by the
// in-process stress test (tests/plugin), which runs under ThreadSanitizer.
#include "harness.h"
#include "host_objects.h"
#include "module.h"
#include "processing.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::conformance;

namespace {

constexpr double pairScale = 1048576.0; // amount k / 2^20 with bypass k & 1: a recognisable pair
double pairAmount(std::uint32_t k) { return static_cast<double>(k & 0xFFFFFu) / pairScale; }
double pairBypass(std::uint32_t k) { return (k & 1u) != 0 ? 1.0 : 0.0; }
bool isPair(double amount, double bypass)
{
    const auto k = static_cast<std::uint32_t>(amount * pairScale);
    return pairAmount(k) == amount && pairBypass(k) == bypass;
}

std::vector<unsigned char> pairState(std::uint32_t k)
{
    std::vector<unsigned char> b = {'Z', 'E', 'B', '1', 2, 0, 0, 0, static_cast<unsigned char>(k & 1u), 0, 0, 0};
    const double amount = pairAmount(k);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &amount, 8);
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    return b;
}

} // namespace

VEXLO_CHECK(800, "H1-H3", "roles on their own threads; 9999 blocks from a fresh thread; parameter thread safety")
{
    Driver d(check, Setup{48000.0, 32, kSample32, 2});
    auto* handler = new ComponentHandler();
    std::string error;
    if (!EXPECT(d.fx.createInitialized(check.module().factory(), error), error)) {
        handler->release();
        return;
    }
    d.fx.controller->setComponentHandler(handler);
    ProcessSetup setup{kRealtime, kSample32, 32, 48000.0};
    d.fx.processor->setupProcessing(setup);
    d.fx.component->setActive(true);
    const Signal input = noise(2, 32, 1);
    std::atomic<bool> audioDone{false};
    std::thread audio([&] {
        d.fx.processor->setProcessing(true);
        const int total = Check::quick ? 2000 : 9999;
        for (int b = 0; b < total && !check.failed(); ++b)
            d.block(input, 0, 32,
                    b % 50 == 0 ? std::vector<Lane>{Lane{1, {{d.now + 3, (b % 100) / 100.0}}}} : std::vector<Lane>{});
        audioDone = true;
    });
    // The UI thread sets every parameter 500 times meanwhile (pluginval's parameter thread safety).
    for (int k = 0; k < 500 && !audioDone.load(); ++k) {
        d.fx.controller->setParamNormalized(1, (k % 97) / 96.0);
        d.fx.controller->setParamNormalized(0, k % 2);
        d.fx.controller->getParamNormalized(1);
    }
    audio.join();
    EXPECT(audioDone.load(), "all blocks on the audio thread");
    const auto ui = std::this_thread::get_id();
    for (const auto& call : handler->calls())
        EXPECT(call.thread == ui, "host callback ", call.what, " on a thread other than the UI thread");
    d.fx.controller->setComponentHandler(nullptr);
    handler->release();
}

VEXLO_CHECK(810, "H4", "stress of the shared state: audio, controller and state threads")
{
    Driver d(check, Setup{48000.0, 64, kSample32, 2});
    if (!d.start())
        return;
    const Signal input = noise(2, 64, 2);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> blocks{0};
    std::thread audio([&] {
        for (std::uint32_t k = 1; !stop.load(); k += 2) {
            // Automation as a pair at one offset: both values change together.
            d.block(input, 0, 64, {Lane{0, {{d.now + 10, pairBypass(k)}}}, Lane{1, {{d.now + 10, pairAmount(k)}}}});
            blocks.fetch_add(1);
        }
    });
    std::uint64_t saves = 0, refusedSaves = 0, torn = 0, strange = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (std::uint32_t k = 2; std::chrono::steady_clock::now() < end || blocks.load() < 100; k += 2) {
        TestStream in(pairState(k));
        d.fx.component->setState(&in);
        TestStream out;
        if (d.fx.component->getState(&out) == kResultOk) {
            ++saves;
            double amount = 0;
            std::memcpy(&amount, out.data.data() + 12, 8);
            if (out.data.size() != 20 || !isPair(amount, out.data[8] == 1 ? 1.0 : 0.0))
                ++torn;
        } else {
            ++refusedSaves;
            if (!out.data.empty())
                ++torn;
        }
        const double a = d.fx.controller->getParamNormalized(1);
        if (pairAmount(static_cast<std::uint32_t>(a * pairScale)) != a && a != 0.5)
            ++strange;
    }
    stop = true;
    audio.join();
    EXPECT(torn == 0, "torn or partial saves: ", torn);
    EXPECT(strange == 0, "getParamNormalized returned values nobody wrote: ", strange);
    EXPECT(saves > 0, "some saves succeeded");
    check.note(
        describe(blocks.load(), " blocks, ", saves, " saves, ", refusedSaves, " refused while a writer was busy"));
}

VEXLO_CHECK(820, "H6-H8", "process from a different thread every block; setProcessing from another thread")
{
    Driver d(check, Setup{48000.0, 256, kSample64, 2});
    if (!d.start())
        return;
    const Signal input = noise(2, 256 * 40, 3);
    for (int b = 0; b < 40 && !check.failed(); ++b) {
        std::thread worker([&] { d.block(input, static_cast<std::size_t>(256 * b), 256); });
        worker.join();
        if (b % 10 == 9) {
            std::thread other([&] {
                d.fx.processor->setProcessing(false);
                d.fx.processor->setProcessing(true);
            });
            other.join();
        }
    }
}

VEXLO_CHECK(830, "F7", "two instances with different settings, interleaved on two audio threads")
{
    const Signal input = noise(2, 256 * 60, 44);
    Signal solo[2];
    const double amounts[2] = {0.2, 0.9};
    for (int i = 0; i < 2; ++i) {
        Driver d(check, Setup{48000.0, 256, kSample32, 2});
        if (!d.start())
            return;
        d.fx.controller->setParamNormalized(1, amounts[i]);
        d.run(input, {256});
        solo[i] = d.output;
    }
    Driver a(check, Setup{48000.0, 256, kSample32, 2}), b(check, Setup{48000.0, 256, kSample32, 2});
    if (!a.start() || !b.start())
        return;
    a.fx.controller->setParamNormalized(1, amounts[0]);
    b.fx.controller->setParamNormalized(1, amounts[1]);
    // Blocks alternate between the instances, each on a thread of its own (one at a time, so
    // the checker's own bookkeeping stays on one thread).
    for (std::size_t at = 0; at < input[0].size(); at += 256) {
        std::thread first([&] { a.block(input, at, 256); });
        first.join();
        std::thread second([&] { b.block(input, at, 256); });
        second.join();
    }
    EXPECT(identical(a.output, solo[0]) && identical(b.output, solo[1]), "each output equals its solo run");
}
