// A driver for profiling the engine frame under callgrind or perf: it prepares one frame, runs two
// seconds of the benchmarks' voice-like material to get past the warm-up, then runs the measured
// seconds inside profiledSeconds(), the one function to collect:
//
//   valgrind --tool=callgrind --toggle-collect='*profiledSeconds*'
//            build/native/bench/vexlo-engine-profile 48000 2 100 4
//
// Arguments: rate, channels, knob (−100..+100, or "bypass" for the centre with bypass on),
// measured seconds, and optionally "silence": the measured seconds are then digital silence after
// the noisy warm-up. With "memory" as the only argument it prints the heap each stage's prepare
// takes at every rate instead.

#include "bench/engine_material.h"
#include "dsp/background_attenuator.h"
#include "dsp/engine_frame.h"
#include "dsp/plosive_reducer.h"
#include "dsp/restoration_engine.h"
#include "dsp/simd/vector_path.h"
#include "dsp/strength_governor.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t hostBlock = 512;

struct Run {
    zel::dsp::EngineFrame* frame;
    const std::vector<float>* left;
    const std::vector<float>* right;
    std::vector<float>* outLeft;
    std::vector<float>* outRight;
    double amount;
    bool bypass;
};

void oneSecond(const Run& run)
{
    const auto length = static_cast<std::int32_t>(run.left->size());
    for (std::int32_t p = 0; p < length; p += hostBlock) {
        const std::int32_t n = std::min(hostBlock, length - p);
        const float* in[2] = {run.left->data() + p, run.right->data() + p};
        float* out[2] = {run.outLeft->data() + p, run.outRight->data() + p};
        run.frame->process32(in, out, n, run.amount, run.bypass);
    }
}

[[gnu::noinline]] void profiledSeconds(const Run& run, int seconds)
{
    for (int s = 0; s < seconds; ++s)
        oneSecond(run);
}

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::size_t heapOf(const std::function<void()>& make)
{
    const std::size_t before = heapInUse();
    make();
    return heapInUse() - before;
}

int printMemory()
{
    std::printf("| part | 44.1 kHz | 48 kHz | 88.2 kHz | 96 kHz |\n|---|---|---|---|---|\n");
    const double rates[] = {44100.0, 48000.0, 88200.0, 96000.0};
    const auto row = [&](const char* name, const std::function<std::size_t(double)>& bytes) {
        std::printf("| %s |", name);
        for (double rate : rates)
            std::printf(" %.3f MB |", static_cast<double>(bytes(rate)) / 1e6);
        std::printf("\n");
    };
    // Each object is kept alive until its heap has been read, and released afterwards.
    row("plosive reducer", [](double rate) {
        std::unique_ptr<zel::dsp::PlosiveReducer> s;
        return heapOf([&] {
            s = std::make_unique<zel::dsp::PlosiveReducer>();
            s->prepare(rate);
        });
    });
    row("strength governor", [](double rate) {
        std::unique_ptr<zel::dsp::StrengthGovernor> s;
        return heapOf([&] {
            s = std::make_unique<zel::dsp::StrengthGovernor>();
            s->prepare(rate);
        });
    });
    row("background attenuator", [](double rate) {
        std::unique_ptr<zel::dsp::BackgroundAttenuator> s;
        return heapOf([&] {
            s = std::make_unique<zel::dsp::BackgroundAttenuator>();
            s->prepare(rate, 2);
        });
    });
    row("restoration engine (all stages)", [](double rate) {
        std::unique_ptr<zel::dsp::RestorationEngine> s;
        return heapOf([&] {
            s = std::make_unique<zel::dsp::RestorationEngine>();
            s->prepare(rate, 2048);
        });
    });
    row("engine frame, stereo (whole instance)", [](double rate) {
        std::unique_ptr<zel::dsp::EngineFrame> s;
        return heapOf([&] {
            s = std::make_unique<zel::dsp::EngineFrame>();
            s->prepare(rate, hostBlock, 2);
        });
    });
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "memory") == 0)
        return printMemory();
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: vexlo-engine-profile RATE CHANNELS KNOB|bypass SECONDS [silence]\n"
                             "       vexlo-engine-profile memory\n"
                             "VEXLO_VECTOR_PATH=sse2 takes the baseline vector path.\n");
        return 2;
    }
    const double rate = std::atof(argv[1]);
    const int channels = std::atoi(argv[2]);
    const bool bypass = std::strcmp(argv[3], "bypass") == 0;
    const double knob = bypass ? 0.0 : std::atof(argv[3]);
    const int seconds = std::atoi(argv[4]);
    const bool silence = argc == 6 && std::strcmp(argv[5], "silence") == 0;

    // VEXLO_VECTOR_PATH=sse2 profiles the baseline path on a processor with AVX2.
    if (const char* path = std::getenv("VEXLO_VECTOR_PATH"); path && std::strcmp(path, "sse2") == 0)
        zel::dsp::simd::useBaselineOnlyForTests(true);
    zel::dsp::EngineFrame frame;
    if (!frame.prepare(rate, hostBlock, channels)) {
        std::fprintf(stderr, "prepare refused\n");
        return 1;
    }
    const std::vector<float> left = zel::bench::voiceLikeSecond(rate, 1);
    const std::vector<float> right = zel::bench::voiceLikeSecond(rate, 2);
    const std::vector<float> quiet(left.size(), 0.0f);
    std::vector<float> outLeft(left.size()), outRight(left.size());
    const double amount = (knob + 100.0) / 200.0;
    Run run{&frame, &left, &right, &outLeft, &outRight, amount, bypass};
    oneSecond(run);
    oneSecond(run);
    if (silence) {
        run.left = &quiet;
        run.right = &quiet;
    }
    const auto start = std::chrono::steady_clock::now();
    profiledSeconds(run, seconds);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%g Hz, %d channel(s), knob %s%s: %.1f x real time (wall clock)\n", rate, channels, argv[3],
                silence ? ", silence after noise" : "", seconds / elapsed);
    return 0;
}
