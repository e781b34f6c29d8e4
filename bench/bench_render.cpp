// The offline renderer's whole chain — decode, EngineFrame in 512-sample host blocks, encode — on a
// one-minute stereo 48 kHz 24-bit WAV, as vexlo-render runs it: seconds of audio per second of wall
// time ("x_realtime"; file I/O included, so it is measured on the clock, not the CPU).
//
//   tools/bench.sh --benchmark_filter=Render

#include "tests/dsp/engine_signals.h"
#include "tools/vexlo-render/render_job.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace signals = zel::dsp::signals;
constexpr int rate = 48000;
constexpr int seconds = 60;

/// The input file, made once: voiced bursts with gaps over broadband noise, both channels.
class BenchFile {
public:
    BenchFile()
    {
        char pattern[] = "/tmp/vexlo-bench-render-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        dir_ = pattern;
        const auto length = static_cast<std::size_t>(rate) * seconds;
        std::vector<double> left = signals::whiteNoise(length, 0.02, 1);
        std::vector<double> right = signals::whiteNoise(length, 0.02, 2);
        for (std::size_t start = 0; start + rate < length; start += rate * 3 / 2) {
            signals::addVoicedBurst(left, rate, start, rate, 0.4, 125.0);
            signals::addVoicedBurst(right, rate, start, rate, 0.35, 125.0);
        }
        std::vector<float> frames;
        frames.reserve(2 * length);
        for (std::size_t i = 0; i < length; ++i) {
            frames.push_back(static_cast<float>(left[i]));
            frames.push_back(static_cast<float>(right[i]));
        }
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = rate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(input().c_str(), SFM_WRITE, &info);
        if (f == nullptr)
            std::abort();
        sf_writef_float(f, frames.data(), static_cast<sf_count_t>(length));
        sf_close(f);
    }
    ~BenchFile()
    {
        ::unlink(input().c_str());
        ::unlink(output().c_str());
        ::rmdir(dir_.c_str());
    }
    BenchFile(const BenchFile&) = delete;
    BenchFile& operator=(const BenchFile&) = delete;
    std::string input() const { return dir_ + "/minute.wav"; }
    std::string output() const { return dir_ + "/restored.wav"; }

private:
    std::string dir_;
};

void renderOneMinuteStereo48k(benchmark::State& state)
{
    static const BenchFile file;
    zel::render::RenderSettings settings;
    settings.amount = static_cast<double>(state.range(0)) / 200.0 + 0.5;
    for (auto _ : state) {
        const auto outcome = zel::render::renderFile(file.input(), file.output(), settings, {});
        if (outcome.exitCode != 0) {
            state.SkipWithError(outcome.message.c_str());
            break;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(seconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(renderOneMinuteStereo48k)
    ->Name("BM_RenderOneMinuteStereo48k")
    ->ArgName("knob")
    ->Arg(0)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
