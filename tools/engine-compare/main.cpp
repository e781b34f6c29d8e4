// engine-compare: the engine's output on a fixed, deterministic table of cases, as one digest line per
// case, so that a change that must not alter the sound can be shown to leave every sample as it was.
//
//   engine-compare [--only TEXT] [--jobs N] [--out DIR]  one line per case: name, digest, samples
//   engine-compare --list                                the case names
//   engine-compare --compare DIR_A DIR_B                 sample by sample, two folders written by --out
//
// The table: the four engine rates × mono/stereo × 32/64-bit samples × the knob at −100, −50, Auto,
// +60 and +100, held ("steady") or with knob excursions and bypass moves ("moves") × host blocks of
// 1, 7, 512 and 4096 samples and a seeded random mix. Every case runs three seconds of synthetic
// voice-like material (voiced bursts over a noise floor, plosive-like thumps, rumble, sibilance,
// digital silence and a few non-finite samples), followed by one latency of silence so that all of
// it comes out. Only EngineFrame's public calls, the engine's shared facts and the dsp tests' noise
// source are used, so the same source builds against an older engine to record a baseline.
//
// expected-digests.txt beside this file holds the digests of the engine as the native preset builds
// it with GCC 12; `engine-compare | diff tools/engine-compare/expected-digests.txt -` shows whether a
// change moved any sample (refresh it with `engine-compare > tools/engine-compare/expected-digests.txt`
// when the sound is meant to change). To see how far two builds are apart, run each with --out into
// its own folder and compare the folders.
//
// Exit status: 0 done (with --compare: no sample differs), 1 a difference or an I/O error, 2 bad usage.

#include "dsp/engine_frame.h"
#include "dsp/engine_limits.h"
#include "tests/dsp/noise_source.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using zel::dsp::EngineFrame;
using zel::dsp::EngineRate;
using zel::dsp::signals::Noise; // the dsp tests' noise: the same numbers on every platform

constexpr double materialSeconds = 3.0;
constexpr double twoPi = 2.0 * std::numbers::pi;

struct Stretch {
    double startSeconds;
    double endSeconds;
};

// The material's layout, in seconds of the three.
constexpr Stretch rumbleStretch{0.0, 1.6};
constexpr Stretch silenceStretch{1.45, 1.85}; // digital zero: no noise floor either
constexpr Stretch voicedBursts[] = {{0.20, 0.65}, {1.00, 1.45}, {1.85, 2.30}};
constexpr double burstPitchHz[] = {110.0, 140.0, 125.0};
constexpr double thumpSeconds[] = {0.20, 1.85};
constexpr Stretch sibilants[] = {{0.65, 0.77}, {2.30, 2.42}};
constexpr double nanSeconds = 2.5;
constexpr double infinitySeconds = 2.6;

double raisedCosine(double t, Stretch s, double edgeSeconds)
{
    if (t < s.startSeconds || t >= s.endSeconds)
        return 0.0;
    const double edge = std::min({t - s.startSeconds, s.endSeconds - t, edgeSeconds});
    return 0.5 - 0.5 * std::cos(std::numbers::pi * edge / edgeSeconds);
}

/// One channel of the material at `rateHz`; channel 1 has its own noise and a quieter voice.
std::vector<double> material(double rateHz, int channel)
{
    const auto length = static_cast<std::size_t>(std::lround(materialSeconds * rateHz));
    std::vector<double> x(length, 0.0);
    Noise floorNoise(static_cast<std::uint64_t>(11 + channel));
    Noise hiss(static_cast<std::uint64_t>(23 + channel));
    const double voiceLevel = channel == 0 ? 0.3 : 0.24;
    double previousHiss = 0.0;
    std::vector<double> phases(std::size(voicedBursts), 0.0);
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / rateHz;
        const bool silent = t >= silenceStretch.startSeconds && t < silenceStretch.endSeconds;
        double v = silent ? 0.0 : 0.004 * floorNoise.next();
        if (t < rumbleStretch.endSeconds) // a slowly wandering sub-audio drone
            v += 0.03 * std::sin(twoPi * (17.0 + 3.0 * std::sin(twoPi * 0.4 * t)) * t + 0.7 * channel);
        for (std::size_t b = 0; b < std::size(voicedBursts); ++b) {
            const double envelope = raisedCosine(t, voicedBursts[b], 0.03);
            const double f0 = burstPitchHz[b] * (1.0 + 0.04 * std::sin(twoPi * 3.0 * t));
            phases[b] += twoPi * f0 / rateHz;
            if (envelope == 0.0)
                continue;
            double voiced = 0.0;
            for (int h = 1; h <= 30 && f0 * h < 0.45 * rateHz; ++h) {
                const double f = f0 * h;
                const double formants = 1.0 + 2.0 * std::exp(-std::pow((f - 700.0) / 250.0, 2.0)) +
                                        1.2 * std::exp(-std::pow((f - 1800.0) / 400.0, 2.0));
                voiced += formants / h * std::sin(h * phases[b]);
            }
            v += voiceLevel * envelope * voiced / 4.0;
        }
        for (double onset : thumpSeconds)
            if (t >= onset)
                v += 0.5 * std::exp(-(t - onset) / 0.025) * std::sin(twoPi * 70.0 * (t - onset));
        const double h = hiss.next();
        for (Stretch s : sibilants)
            v += 0.15 * raisedCosine(t, s, 0.01) * (h - previousHiss); // a first difference: bright
        previousHiss = h;
        x[i] = v;
    }
    if (channel == 0) {
        x[static_cast<std::size_t>(std::lround(nanSeconds * rateHz))] = std::numeric_limits<double>::quiet_NaN();
        x[static_cast<std::size_t>(std::lround(infinitySeconds * rateHz))] = std::numeric_limits<double>::infinity();
    }
    return x;
}

/// From `position` on the knob reads `amount` (normalised) and bypass `bypass`.
struct Point {
    std::int64_t position;
    double amount;
    bool bypass;
};

struct Knob {
    const char* name;
    double amount;
};
constexpr Knob knobs[] = {{"knob-100", 0.0}, {"knob-50", 0.25}, {"knobAuto", 0.5}, {"knob+60", 0.8}, {"knob+100", 1.0}};

/// The automation of a case: the knob held, or moved away and back (a second move inside the first
/// glide), bypass on with an amount change under it, off, and a one-sample bypass blip.
std::vector<Point> plan(double amount, bool moves, double rateHz)
{
    std::vector<Point> points{{0, amount, false}};
    if (!moves)
        return points;
    const auto at = [&](double seconds) { return static_cast<std::int64_t>(std::lround(seconds * rateHz)); };
    const double away = amount < 0.5 ? 0.9 : 0.1;
    const double between = amount == 0.5 ? 0.7 : 0.5;
    points.insert(points.end(), {{at(0.5), away, false},
                                 {at(0.5) + 37, between, false},
                                 {at(0.9), amount, false},
                                 {at(1.2), amount, true},
                                 {at(1.2) + 100, away, true},
                                 {at(1.6), amount, false},
                                 {at(1.6) + 60, amount, true},
                                 {at(1.6) + 61, amount, false},
                                 {at(2.7), away, false}});
    return points;
}

struct Blocking {
    const char* name;
    std::int32_t maxBlock;
    bool random;
};
constexpr Blocking blockings[] = {{"blocks1", 1, false},
                                  {"blocks7", 7, false},
                                  {"blocks512", 512, false},
                                  {"blocks4096", 4096, false},
                                  {"blocksRandom", 4096, true}};

/// Host block sizes of a seeded random mix: mostly short blocks, every fifth up to 4096.
std::vector<std::int32_t> randomBlockSizes()
{
    Noise sizes(42);
    std::vector<std::int32_t> mix;
    for (int i = 0; i < 200; ++i)
        mix.push_back(1 + static_cast<std::int32_t>(sizes.nextBelow(i % 5 == 0 ? 4096 : 300)));
    return mix;
}

struct Case {
    std::string name;
    EngineRate rate;
    std::int32_t channels;
    bool wide; // 64-bit samples
    double amount;
    bool moves;
    Blocking blocking;
};

std::vector<Case> table()
{
    std::vector<Case> cases;
    for (const EngineRate& rate : zel::dsp::engineRates)
        for (std::int32_t channels : {1, 2})
            for (bool wide : {false, true})
                for (const Knob& knob : knobs)
                    for (bool moves : {false, true})
                        for (const Blocking& blocking : blockings) {
                            const std::string name = std::to_string(rate.sampleRateHz) + "/" +
                                                     (channels == 1 ? "mono" : "stereo") + "/" +
                                                     (wide ? "f64" : "f32") + "/" + knob.name + "/" +
                                                     (moves ? "moves" : "steady") + "/" + blocking.name;
                            cases.push_back({name, rate, channels, wide, knob.amount, moves, blocking});
                        }
    return cases;
}

/// Input of every case at one rate: the material with one latency of silence appended.
struct RateInput {
    std::vector<double> channels[2];
};

RateInput makeInput(const EngineRate& rate)
{
    RateInput input;
    const double rateHz = rate.sampleRateHz;
    for (int c = 0; c < 2; ++c) {
        input.channels[c] = material(rateHz, c);
        input.channels[c].resize(input.channels[c].size() + static_cast<std::size_t>(rate.latencySamples), 0.0);
    }
    return input;
}

struct Result {
    std::uint64_t digest = 0;
    std::size_t samples = 0;
    std::string error;
    std::vector<unsigned char> raw; // interleaved output samples, kept only for --out
};

/// FNV-1a over bytes.
void hashBytes(std::uint64_t& h, const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
}

template <typename Sample>
Result runCase(const Case& c, const RateInput& input, bool keepRaw)
{
    Result result;
    EngineFrame frame;
    if (!frame.prepare(c.rate.sampleRateHz, c.blocking.maxBlock, c.channels)) {
        result.error = "prepare refused";
        return result;
    }
    if (frame.latencySamples() != c.rate.latencySamples || frame.tailSamples() != c.rate.tailSamples) {
        result.error = "reported latency or tail differs from the engine's table";
        return result;
    }
    const std::size_t frames = input.channels[0].size();
    const auto channelCount = static_cast<std::size_t>(c.channels);
    std::vector<std::vector<Sample>> in(channelCount), out(channelCount, std::vector<Sample>(frames));
    for (std::size_t ch = 0; ch < channelCount; ++ch)
        in[ch].assign(input.channels[ch].begin(), input.channels[ch].end());

    const std::vector<Point> points = plan(c.amount, c.moves, c.rate.sampleRateHz);
    const std::vector<std::int32_t> sizes =
        c.blocking.random ? randomBlockSizes() : std::vector<std::int32_t>{c.blocking.maxBlock};
    std::size_t nextPoint = 0;
    std::size_t nextSize = 0;
    Point now = points[0];
    const auto length = static_cast<std::int64_t>(frames);
    for (std::int64_t blockStart = 0; blockStart < length;) {
        const std::int64_t blockEnd = std::min<std::int64_t>(length, blockStart + sizes[nextSize]);
        nextSize = (nextSize + 1) % sizes.size();
        // A host block is cut wherever the automation changes inside it.
        for (std::int64_t p = blockStart; p < blockEnd;) {
            for (; nextPoint < points.size() && points[nextPoint].position <= p; ++nextPoint)
                now = points[nextPoint];
            const std::int64_t end =
                nextPoint < points.size() ? std::min(blockEnd, points[nextPoint].position) : blockEnd;
            const Sample* ins[2] = {};
            Sample* outs[2] = {};
            for (std::size_t ch = 0; ch < channelCount; ++ch) {
                ins[ch] = in[ch].data() + p;
                outs[ch] = out[ch].data() + p;
            }
            const auto n = static_cast<std::int32_t>(end - p);
            if constexpr (sizeof(Sample) == sizeof(float))
                frame.process32(ins, outs, n, now.amount, now.bypass);
            else
                frame.process64(ins, outs, n, now.amount, now.bypass);
            p = end;
        }
        blockStart = blockEnd;
    }

    result.digest = 0xCBF29CE484222325ull;
    result.samples = frames * channelCount;
    for (const std::vector<Sample>& channel : out)
        hashBytes(result.digest, channel.data(), channel.size() * sizeof(Sample));
    if (keepRaw) {
        result.raw.resize(result.samples * sizeof(Sample));
        for (std::size_t i = 0; i < frames; ++i)
            for (std::size_t ch = 0; ch < channelCount; ++ch)
                std::memcpy(result.raw.data() + (i * channelCount + ch) * sizeof(Sample), &out[ch][i], sizeof(Sample));
    }
    return result;
}

// Raw files: a 16-byte header ("VXEC", bytes per sample, channels, frames; little-endian uint32) and
// the interleaved samples.
std::string rawFileName(const std::string& caseName)
{
    std::string name = caseName;
    std::replace(name.begin(), name.end(), '/', '_');
    return name + ".raw";
}

bool writeRaw(const std::filesystem::path& path, const Case& c, const Result& r)
{
    const std::uint32_t header[4] = {0x43455856u /* "VXEC" */, c.wide ? 8u : 4u, static_cast<std::uint32_t>(c.channels),
                                     static_cast<std::uint32_t>(r.samples / static_cast<std::size_t>(c.channels))};
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(header), sizeof header);
    file.write(reinterpret_cast<const char*>(r.raw.data()), static_cast<std::streamsize>(r.raw.size()));
    return static_cast<bool>(file);
}

struct RawOutput {
    std::uint32_t sampleBytes = 0;
    std::uint32_t channels = 0;
    std::vector<double> samples;
};

bool readRaw(const std::filesystem::path& path, RawOutput& raw)
{
    std::ifstream file(path, std::ios::binary);
    std::uint32_t header[4] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 0x43455856u ||
        (header[1] != 4 && header[1] != 8))
        return false;
    raw.sampleBytes = header[1];
    raw.channels = header[2];
    const std::size_t count = static_cast<std::size_t>(header[2]) * header[3];
    std::vector<char> bytes(count * header[1]);
    if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return false;
    raw.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (header[1] == 4) {
            float v = 0.0f;
            std::memcpy(&v, bytes.data() + 4 * i, 4);
            raw.samples[i] = static_cast<double>(v);
        } else {
            std::memcpy(&raw.samples[i], bytes.data() + 8 * i, 8);
        }
    }
    return true;
}

/// Compares every raw file of `a` with its namesake in `b`.
int compareFolders(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::vector<std::filesystem::path> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(a, error))
        if (entry.path().extension() == ".raw")
            names.push_back(entry.path().filename());
    if (error) {
        std::fprintf(stderr, "engine-compare: cannot read %s: %s\n", a.c_str(), error.message().c_str());
        return 1;
    }
    std::sort(names.begin(), names.end());
    std::size_t cases = 0, samples = 0, differing = 0, problems = 0;
    double largest = 0.0;
    for (const auto& name : names) {
        RawOutput x, y;
        if (!readRaw(a / name, x) || !readRaw(b / name, y) || x.sampleBytes != y.sampleBytes ||
            x.channels != y.channels || x.samples.size() != y.samples.size()) {
            std::printf("%s: missing, unreadable or of another shape\n", name.c_str());
            ++problems;
            continue;
        }
        std::size_t caseDiffering = 0;
        double caseLargest = 0.0;
        for (std::size_t i = 0; i < x.samples.size(); ++i) {
            if (std::memcmp(&x.samples[i], &y.samples[i], sizeof(double)) != 0) {
                ++caseDiffering;
                caseLargest = std::max(caseLargest, std::fabs(x.samples[i] - y.samples[i]));
            }
        }
        if (caseDiffering > 0)
            std::printf("%s: %zu samples differ, largest difference %.3g\n", name.c_str(), caseDiffering, caseLargest);
        ++cases;
        samples += x.samples.size();
        differing += caseDiffering;
        largest = std::max(largest, caseLargest);
    }
    std::printf("cases %zu, samples compared %zu, differing samples %zu, largest difference %.3g%s\n", cases, samples,
                differing, largest, problems > 0 ? ", some files could not be compared" : "");
    return differing == 0 && problems == 0 && cases > 0 ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: engine-compare [--only TEXT] [--jobs N] [--out DIR] | --list | --compare DIR_A DIR_B\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string only;
    std::string outDir;
    unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--compare")
            return i == 1 && argc == 4 ? compareFolders(argv[2], argv[3]) : usage();
        if (arg == "--list")
            list = true;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--out" && i + 1 < argc)
            outDir = argv[++i];
        else if (arg == "--jobs" && i + 1 < argc)
            jobs = static_cast<unsigned>(std::clamp(std::atoi(argv[++i]), 1, 64));
        else
            return usage();
    }

    std::vector<Case> cases;
    for (Case& c : table())
        if (only.empty() || c.name.find(only) != std::string::npos)
            cases.push_back(std::move(c));
    if (list) {
        for (const Case& c : cases)
            std::printf("%s\n", c.name.c_str());
        return 0;
    }
    if (cases.empty())
        return usage();
    if (!outDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(outDir, error);
        if (error) {
            std::fprintf(stderr, "engine-compare: cannot create %s: %s\n", outDir.c_str(), error.message().c_str());
            return 1;
        }
    }

    std::map<std::int32_t, RateInput> inputs;
    for (const EngineRate& rate : zel::dsp::engineRates)
        inputs.emplace(rate.sampleRateHz, makeInput(rate));

    std::vector<Result> results(cases.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> writeFailed{false};
    const auto worker = [&] {
        for (std::size_t i = next++; i < cases.size(); i = next++) {
            const Case& c = cases[i];
            const RateInput& input = inputs.at(c.rate.sampleRateHz);
            Result r = c.wide ? runCase<double>(c, input, !outDir.empty()) : runCase<float>(c, input, !outDir.empty());
            if (!outDir.empty() && r.error.empty() &&
                !writeRaw(std::filesystem::path(outDir) / rawFileName(c.name), c, r))
                writeFailed = true;
            r.raw.clear();
            r.raw.shrink_to_fit();
            results[i] = std::move(r);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned j = 0; j < std::min<std::size_t>(jobs, cases.size()); ++j)
        pool.emplace_back(worker);
    for (std::thread& t : pool)
        t.join();

    std::size_t samples = 0;
    int status = writeFailed ? 1 : 0;
    // The output must not depend on the host's blocking: the cases that differ only in it share a digest.
    std::map<std::string, std::uint64_t> digestOfGroup;
    std::vector<std::string> blockingDependent;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Result& r = results[i];
        if (!r.error.empty()) {
            std::printf("%s FAILED %s\n", cases[i].name.c_str(), r.error.c_str());
            status = 1;
            continue;
        }
        std::printf("%s %016llx %zu\n", cases[i].name.c_str(), static_cast<unsigned long long>(r.digest), r.samples);
        samples += r.samples;
        const std::string group = cases[i].name.substr(0, cases[i].name.rfind('/'));
        const auto [at, fresh] = digestOfGroup.emplace(group, r.digest);
        if (!fresh && at->second != r.digest &&
            std::find(blockingDependent.begin(), blockingDependent.end(), group) == blockingDependent.end())
            blockingDependent.push_back(group);
    }
    for (const std::string& group : blockingDependent) {
        std::printf("# host blocking changes the output of %s\n", group.c_str());
        status = 1;
    }
    std::printf("# cases %zu, samples %zu%s\n", cases.size(), samples,
                writeFailed ? ", writing raw output failed" : "");
    return status;
}
