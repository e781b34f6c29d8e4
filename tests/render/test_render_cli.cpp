// The real vexlo-render binary on small generated files: its output against the EngineFrame run
// directly, alignment and latency, nulls, the delta, refusals, batches and other sample rates.
#include "dsp/engine_frame.h"
#include "tests/dsp/engine_signals.h"
#include "tools/vexlo-render/render_plot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zel::dsp::EngineFrame;
namespace signals = zel::dsp::signals;

/// A sound file's content: interleaved samples as float.
struct Sound {
    int rate = 48000;
    int channels = 2;
    std::vector<float> samples;
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size()) / channels; }
    double at(std::int64_t frame, int channel) const
    {
        return static_cast<double>(samples[static_cast<std::size_t>(frame * channels + channel)]);
    }
};

void writeSound(const fs::path& path, const Sound& sound, int format)
{
    SF_INFO info{};
    info.channels = sound.channels;
    info.samplerate = sound.rate;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
        // Exact 16-bit values: q = round(x · 32768).
        std::vector<short> q(sound.samples.size());
        for (std::size_t i = 0; i < q.size(); ++i)
            q[i] = static_cast<short>(std::clamp(std::nearbyint(sound.samples[i] * 32768.0f), -32768.0f, 32767.0f));
        EXPECT_EQ(sf_writef_short(f, q.data(), sound.frames()), sound.frames());
    } else {
        EXPECT_EQ(sf_writef_float(f, sound.samples.data(), sound.frames()), sound.frames());
    }
    sf_close(f);
}

struct FileContent {
    SF_INFO info{};
    Sound sound;
    std::vector<int> ints; ///< the samples as libsndfile's left-justified integers
};

FileContent readFile(const fs::path& path)
{
    FileContent c;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &c.info);
    if (f == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return c;
    }
    c.sound.rate = c.info.samplerate;
    c.sound.channels = c.info.channels;
    c.sound.samples.resize(static_cast<std::size_t>(c.info.frames * c.info.channels));
    sf_readf_float(f, c.sound.samples.data(), c.info.frames);
    sf_seek(f, 0, SEEK_SET);
    c.ints.resize(c.sound.samples.size());
    sf_readf_int(f, c.ints.data(), c.info.frames);
    sf_close(f);
    return c;
}

/// Speech-like test material: voiced bursts with gaps, broadband noise, a low-frequency pop.
Sound material(int rate, int channels, double seconds)
{
    const auto length = static_cast<std::size_t>(seconds * rate);
    Sound s;
    s.rate = rate;
    s.channels = channels;
    std::vector<std::vector<double>> ch(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        auto& x = ch[static_cast<std::size_t>(c)];
        x = signals::whiteNoise(length, 0.01, 7 + static_cast<std::uint64_t>(c));
        for (std::size_t start = length / 10; start + length / 5 < length; start += length / 3)
            signals::addVoicedBurst(x, rate, start, length / 5, 0.4, 120.0 + 40.0 * c);
        const std::size_t pop = length / 3;
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.03 * rate); ++i)
            x[pop + i] += 0.6 * std::exp(-static_cast<double>(i) / (0.008 * rate)) *
                          std::sin(2.0 * 3.141592653589793 * 50.0 * static_cast<double>(i) / rate);
    }
    for (std::size_t i = 0; i < length; ++i)
        for (int c = 0; c < channels; ++c)
            s.samples.push_back(static_cast<float>(ch[static_cast<std::size_t>(c)][i]));
    return s;
}

/// The reference: EngineFrame run directly on the input followed by `extra` samples of silence,
/// in calls cut only at the automation points.
Sound runFrameDirectly(const Sound& in, std::int64_t extra, const std::vector<signals::Automation>& automation)
{
    EngineFrame frame;
    EXPECT_TRUE(frame.prepare(in.rate, 4096, in.channels));
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(in.channels),
                                             std::vector<float>(static_cast<std::size_t>(in.frames() + extra), 0.0f));
    for (std::int64_t i = 0; i < in.frames(); ++i)
        for (int c = 0; c < in.channels; ++c)
            channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                in.samples[static_cast<std::size_t>(i * in.channels + c)];
    const auto out = signals::render<float>(frame, channels, {4096}, automation);
    Sound s;
    s.rate = in.rate;
    s.channels = in.channels;
    for (std::size_t i = 0; i < out[0].size(); ++i)
        for (int c = 0; c < in.channels; ++c)
            s.samples.push_back(out[static_cast<std::size_t>(c)][i]);
    return s;
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

class RenderCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vexlo-render-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directory(dir / "files");
    }
    void TearDown() override { fs::remove_all(dir); }

    /// Runs the binary; its stdout and stderr are captured beside the files, not among them.
    Outcome render(const std::vector<std::string>& args, bool quiet = true)
    {
        std::vector<std::string> all = {VEXLO_RENDER_BINARY};
        if (quiet)
            all.push_back("--quiet");
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string outPath = (dir / "stdout").string();
        const std::string errPath = (dir / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        Outcome run;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return run;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const auto slurp = [](const std::string& p) {
            std::ifstream f(p);
            std::stringstream s;
            s << f.rdbuf();
            return s.str();
        };
        run.out = slurp(outPath);
        run.err = slurp(errPath);
        return run;
    }

    std::string file(const std::string& name) const { return (dir / "files" / name).string(); }

    std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir / "files"))
            names.insert(e.path().string());
        return names;
    }

    fs::path dir;
};

void expectSameSamples(const Sound& actual, const Sound& expected, std::int64_t expectedOffset = 0)
{
    ASSERT_EQ(actual.channels, expected.channels);
    ASSERT_LE(actual.frames() + expectedOffset, expected.frames());
    std::int64_t mismatches = 0;
    std::int64_t first = -1;
    for (std::int64_t i = 0; i < actual.frames(); ++i)
        for (int c = 0; c < actual.channels; ++c)
            if (actual.at(i, c) != expected.at(i + expectedOffset, c)) {
                if (first < 0)
                    first = i;
                ++mismatches;
            }
    EXPECT_EQ(mismatches, 0) << "first at frame " << first;
}

constexpr int floatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int pcm16Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr std::int64_t latency48k = 27103;
constexpr std::int64_t tail48k = 75103;

// The same automation as a file for the renderer and as points for the reference: from the start
// +20; +60 at 0.4 s; bypass from 0.9 s to 1.0 s; two amounts at one sample (the later, -100, wins);
// Auto at 1.7 s.
constexpr const char* automationText = "0.4 amount +60\n0.9 bypass on\n1.0 bypass off\n"
                                       "1.3 amount -50\n1.3 amount -100\n1.7 amount Auto\n";
const std::vector<signals::Automation> automationPoints = {{0, 0.6, false},     {19200, 0.8, false},
                                                           {43200, 0.8, true},  {48000, 0.8, false},
                                                           {62400, 0.0, false}, {81600, 0.5, false}};

TEST_F(RenderCli, OutputIsTheEngineFrameRunDirectlyAtEveryBlockSize)
{
    const Sound in = material(48000, 2, 2.0);
    writeSound(file("in.wav"), in, floatWav);
    std::ofstream(file("automation.txt")) << automationText;
    const Sound reference = runFrameDirectly(in, tail48k, automationPoints);

    for (const int block : {1, 64, 441, 512, 2048, 4096, 65536}) {
        SCOPED_TRACE("block " + std::to_string(block));
        const Outcome raw = render({"--raw", "--block", std::to_string(block), "--amount", "+20", "--automation",
                                    file("automation.txt"), file("in.wav"), file("raw.wav")});
        ASSERT_EQ(raw.code, 0) << raw.err;
        const FileContent out = readFile(file("raw.wav"));
        EXPECT_EQ(out.info.format, floatWav);
        ASSERT_EQ(out.sound.frames(), in.frames() + tail48k);
        expectSameSamples(out.sound, reference);
    }
    // The default output is the same samples with the latency dropped, as long as the input.
    const Outcome aligned =
        render({"--amount", "+20", "--automation", file("automation.txt"), file("in.wav"), file("aligned.wav")});
    ASSERT_EQ(aligned.code, 0) << aligned.err;
    const FileContent out = readFile(file("aligned.wav"));
    ASSERT_EQ(out.sound.frames(), in.frames());
    expectSameSamples(out.sound, reference, latency48k);
}

TEST_F(RenderCli, RawOutputStartsWithExactlyTheReportedLatencyOfZeros)
{
    const Sound in = material(48000, 1, 1.0);
    writeSound(file("in.wav"), in, floatWav);
    for (const bool bypass : {false, true}) {
        SCOPED_TRACE(bypass ? "bypass" : "Auto");
        std::vector<std::string> args = {"--raw", "--json", file("in.wav"), file("raw.wav")};
        if (bypass)
            args.insert(args.begin(), "--bypass");
        const Outcome run = render(args);
        ASSERT_EQ(run.code, 0) << run.err;
        const auto summary = nlohmann::json::parse(run.out);
        const std::int64_t latency = summary.at("latencySamples").get<std::int64_t>();
        EXPECT_EQ(latency, latency48k);
        EXPECT_EQ(summary.at("outputLatencySamples").get<std::int64_t>(), latency);
        EXPECT_EQ(summary.at("outputFrames").get<std::int64_t>(),
                  in.frames() + summary.at("tailSamples").get<std::int64_t>());
        const Sound out = readFile(file("raw.wav")).sound;
        std::int64_t leadingZeros = 0;
        while (leadingZeros < out.frames() && out.at(leadingZeros, 0) == 0.0)
            ++leadingZeros;
        if (bypass) {
            EXPECT_EQ(leadingZeros, latency); // the input starts with a non-zero sample
            for (std::int64_t i = 0; i < in.frames(); ++i)
                ASSERT_EQ(out.at(latency + i, 0), in.at(i, 0)) << i;
        } else {
            EXPECT_GE(leadingZeros, latency);
        }
    }
}

TEST_F(RenderCli, BypassAndMinus100NullAgainstTheInput)
{
    const struct {
        const char* name;
        int channels;
        int format;
        std::vector<std::string> settings;
    } cases[] = {
        {"bypass, stereo 16-bit", 2, pcm16Wav, {"--bypass"}},
        {"-100, stereo 16-bit", 2, pcm16Wav, {"--amount", "-100"}},
        {"-100, mono float", 1, floatWav, {"--amount", "-100"}},
        {"bypass by automation at 0, mono float", 1, floatWav, {"--automation", "AUTOMATION"}},
        {"bypass, stereo 16-bit as FLAC", 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {"--bypass"}},
    };
    std::ofstream(file("bypass.txt")) << "0 bypass on\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sound in = material(48000, c.channels, 1.0);
        in.samples[100] = 1.0f; // full scale, where 16-bit round trips through float go wrong
        in.samples[101] = -1.0f;
        const bool flac = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
        const std::string input = file(flac ? "in.flac" : "in.wav");
        const std::string output = file(flac ? "out.flac" : "out.wav");
        writeSound(input, in, c.format);
        std::vector<std::string> args;
        for (const std::string& s : c.settings)
            args.push_back(s == "AUTOMATION" ? file("bypass.txt") : s);
        args.push_back(input);
        args.push_back(output);
        const Outcome run = render(args);
        ASSERT_EQ(run.code, 0) << run.err;
        const FileContent before = readFile(input);
        const FileContent after = readFile(output);
        EXPECT_EQ(after.info.format, c.format);
        EXPECT_EQ(after.info.frames, before.info.frames);
        EXPECT_TRUE(after.ints == before.ints) << "the output differs from the input";
    }
}

TEST_F(RenderCli, DeltaPlusOutputIsTheAlignedInput)
{
    const Sound in = material(48000, 2, 1.5);
    writeSound(file("in.wav"), in, floatWav);
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "aligned");
        std::vector<std::string> settings = {"--amount", "+60"};
        if (raw)
            settings.push_back("--raw");
        auto args = settings;
        args.insert(args.end(), {file("in.wav"), file("out.wav")});
        ASSERT_EQ(render(args).code, 0);
        args = settings;
        args.insert(args.end(), {"--delta", file("in.wav"), file("delta.wav")});
        ASSERT_EQ(render(args).code, 0);
        const Sound out = readFile(file("out.wav")).sound;
        const Sound delta = readFile(file("delta.wav")).sound;
        ASSERT_EQ(delta.frames(), out.frames());
        const std::int64_t shift = raw ? latency48k : 0;
        double worst = 0.0;
        for (std::int64_t i = 0; i < out.frames(); ++i)
            for (int c = 0; c < 2; ++c) {
                const std::int64_t k = i - shift;
                const double dry = k >= 0 && k < in.frames() ? in.at(k, c) : 0.0;
                worst = std::max(worst, std::abs(static_cast<double>(out.at(i, c)) + delta.at(i, c) - dry));
            }
        EXPECT_LT(worst, 1e-6);
    }
}

TEST_F(RenderCli, RefusalsExitWithTheirCodeSayWhatToDoAndLeaveNoFile)
{
    Sound three = material(48000, 1, 0.2);
    three.channels = 3;
    three.samples.resize(three.samples.size() / 3 * 3);
    writeSound(file("three.wav"), three, floatWav);
    writeSound(file("in.wav"), material(48000, 2, 0.5), floatWav);
    std::ofstream(file("plain.txt")) << "not a folder";
    std::ofstream(file("bad-automation.txt")) << "0.5 amount +50\n1 amount loud\n";
    fs::create_directory(file("folder.wav"));
    fs::create_directory(file("folder.png"));

    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {"missing input", {file("missing.wav"), file("out.wav")}, 1, "No such file"},
        {"three channels", {file("three.wav"), file("out.wav")}, 1, "3 channels"},
        {"output under a plain file", {file("in.wav"), file("plain.txt") + "/out.wav"}, 1, "cannot write"},
        {"output is a folder", {file("in.wav"), file("folder.wav")}, 1, "cannot write"},
        {"bad amount text", {"--amount", "+-5", file("in.wav"), file("out.wav")}, 2, "is not an amount"},
        {"auto with a percent sign", {"--amount", "auto%", file("in.wav"), file("out.wav")}, 2, "is not an amount"},
        {"output is the input", {file("in.wav"), file("in.wav")}, 2, "input"},
        {"bad automation line",
         {"--automation", file("bad-automation.txt"), file("in.wav"), file("out.wav")},
         2,
         "line 2"},
        {"float into FLAC", {"--float", file("in.wav"), file("out.flac")}, 2, ".wav"},
        {"unknown output type", {file("in.wav"), file("out.mp3")}, 2, ".flac"},
        {"unknown option", {"--louder", file("in.wav"), file("out.wav")}, 2, "--help"},
        {"block size zero", {"--block", "0", file("in.wav"), file("out.wav")}, 2, "1 to 65536"},
        {"no output", {file("in.wav")}, 2, "OUTPUT"},
        // The picture is checked before anything is processed, and refused with the output unwritten.
        {"picture in a missing folder",
         {"--plot", file("missing/in.png"), file("in.wav"), file("out.wav")},
         1,
         "cannot write"},
        // Checked before the input is even read: the refusal names the picture, not the input.
        {"picture refused first",
         {"--plot", file("missing/x.png"), file("plain.txt"), file("out.wav")},
         1,
         "missing/x.png"},
        {"picture is a folder", {"--plot=" + file("folder.png"), file("in.wav"), file("out.wav")}, 1, "folder"},
        {"picture not a PNG", {"--plot=" + file("in.jpg"), file("in.wav"), file("out.wav")}, 2, ".png"},
        {"picture file with --out-dir",
         {"--plot", file("a.png"), file("in.wav"), "--out-dir", file("d")},
         2,
         "NAME.png"},
    };
    const auto inputBefore = readFile(file("in.wav")).ints;
    const auto before = listing();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = render(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("vexlo-render: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(listing(), before) << "a file was left behind";
    }
    EXPECT_TRUE(readFile(file("in.wav")).ints == inputBefore);
}

TEST_F(RenderCli, HelpPrintsTheOptionsAndStopsThere)
{
    // --help wins over anything after it, also what would be refused.
    const Outcome run = render({"--help", "--louder"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("usage: vexlo-render", 0), 0u) << run.out;
    for (const char* option : {"\n  --amount V ", "\n  --automation FILE ", "\n  --block N ", "\n  --out-dir DIR ",
                               "\n  --plot [FILE.png] "})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    EXPECT_NE(run.out.find("exit status: 0 done"), std::string::npos);
    EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST_F(RenderCli, OtherRatesRoundTripThroughTheNearestEngineRate)
{
    const Sound in = material(22050, 1, 2.0);
    writeSound(file("in.wav"), in, pcm16Wav);
    const Outcome run = render({"--json", file("in.wav"), file("out.wav")});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary.at("engineSampleRate"), 44100);
    const FileContent out = readFile(file("out.wav"));
    EXPECT_EQ(out.info.samplerate, 22050);
    EXPECT_EQ(out.info.channels, 1);
    EXPECT_EQ(out.info.format, pcm16Wav);
    EXPECT_EQ(out.info.frames, in.frames());

    // Without --quiet the rate change is noted on stderr; bypassed, the round trip is the input
    // again within the resampler's accuracy, sample-aligned.
    const Outcome noted = render({"--bypass", file("in.wav"), file("bypass.wav")}, false);
    ASSERT_EQ(noted.code, 0) << noted.err;
    EXPECT_NE(noted.err.find("22050 Hz; processing at 44100 Hz"), std::string::npos) << noted.err;
    const Sound back = readFile(file("bypass.wav")).sound;
    const Sound original = readFile(file("in.wav")).sound;
    ASSERT_EQ(back.frames(), original.frames());
    double errorSquares = 0.0;
    double signalSquares = 0.0;
    for (std::int64_t i = 0; i < back.frames(); ++i) {
        const double e = static_cast<double>(back.at(i, 0)) - original.at(i, 0);
        errorSquares += e * e;
        signalSquares += static_cast<double>(original.at(i, 0)) * original.at(i, 0);
    }
    // A one-sample slip would leave about -10 dB; the resampler alone leaves the top 2 % of the band.
    EXPECT_LT(10.0 * std::log10(errorSquares / signalSquares), -40.0);
}

TEST_F(RenderCli, BatchWritesEveryInputUnderItsNameIntoTheOutDir)
{
    writeSound(file("a.wav"), material(48000, 1, 0.5), floatWav);
    writeSound(file("b.wav"), material(44100, 2, 0.5), pcm16Wav);
    const std::string outDir = file("restored");
    const Outcome run = render({"--json", file("a.wav"), file("b.wav"), "--out-dir", outDir});
    ASSERT_EQ(run.code, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> outputs;
    while (std::getline(lines, line))
        outputs.push_back(nlohmann::json::parse(line).at("output").get<std::string>());
    EXPECT_EQ(outputs, (std::vector<std::string>{outDir + "/a.wav", outDir + "/b.wav"}));
    EXPECT_EQ(readFile(outDir + "/a.wav").info.frames, 24000);
    EXPECT_EQ(readFile(outDir + "/b.wav").info.samplerate, 44100);

    // The files above were rendered side by side (one job per core); one after the other gives the
    // same bytes, and a nonsense number of jobs is refused.
    const std::string oneByOne = file("one-by-one");
    ASSERT_EQ(render({"--jobs", "1", file("a.wav"), file("b.wav"), "--out-dir", oneByOne}).code, 0);
    for (const char* name : {"/a.wav", "/b.wav"}) {
        const auto parallel = readFile(outDir + name);
        const auto serial = readFile(oneByOne + name);
        EXPECT_TRUE(!serial.ints.empty() && parallel.ints == serial.ints) << name;
    }
    EXPECT_EQ(render({"--jobs", "0", file("a.wav"), "--out-dir", file("none")}).code, 2);

    // Two inputs of one name would write one output twice: refused before anything is written.
    fs::create_directory(file("other"));
    writeSound(file("other/a.wav"), material(48000, 1, 0.5), floatWav);
    EXPECT_EQ(render({file("a.wav"), file("other/a.wav"), "--out-dir", file("twice")}).code, 2);
    EXPECT_FALSE(fs::exists(file("twice")));
}

/// A PNG file's pixels as RGB, read with libpng.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    zel::render::Colour at(int x, int y) const
    {
        const std::size_t i =
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Picture readPicture(const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        ADD_FAILURE() << "cannot read the picture " << path << ": " << image.message;
        return picture;
    }
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << "cannot decode the picture " << path << ": " << image.message;
        return picture;
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    return picture;
}

TEST_F(RenderCli, PlotShowsTheRenderAsTwoAlignedSpectrogramsOfAFixedSize)
{
    // One second of a 1 kHz tone at -20 dBFS, then a second of silence: in both panels one bright
    // line at 1 kHz in the first half, the bottom of the scale in the second.
    using L = zel::render::PlotLayout;
    Sound in;
    in.channels = 1;
    for (int i = 0; i < 96000; ++i)
        in.samples.push_back(
            i < 48000 ? static_cast<float>(0.1 * std::sin(2.0 * 3.141592653589793 * 1000.0 * i / 48000.0)) : 0.0f);
    writeSound(file("tone.wav"), in, floatWav);
    const Outcome run = render({"--json", "--plot", file("tone.png"), file("tone.wav"), file("out.wav")});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out).at("plot"), file("tone.png"));
    const Picture picture = readPicture(file("tone.png"));
    ASSERT_EQ(picture.width, L::width);
    ASSERT_EQ(picture.height, L::height);
    const double octaves = std::log2(24000.0 / zel::render::spectrogramLowestHz);
    const int lineRow = L::spectrumHeight - 1 -
                        static_cast<int>(std::lround(std::log2(1000.0 / zel::render::spectrogramLowestHz) / octaves *
                                                     (L::spectrumHeight - 1)));
    const auto brightness = [](zel::render::Colour c) { return c.red + c.green + c.blue; };
    for (const int top : {L::inputTop, L::outputTop}) {
        SCOPED_TRACE(top);
        const int toneX = L::plotLeft + L::plotWidth / 4;
        int brightest = 0;
        for (int y = 0; y < L::spectrumHeight; ++y)
            if (brightness(picture.at(toneX, top + y)) > brightness(picture.at(toneX, top + brightest)))
                brightest = y;
        EXPECT_NEAR(brightest, lineRow, 2);
        EXPECT_GT(brightness(picture.at(toneX, top + lineRow)), brightness(zel::render::spectrumColour(-40.0)));
        const int silenceX = L::plotLeft + 3 * L::plotWidth / 4;
        for (int y = 0; y < L::spectrumHeight; ++y)
            ASSERT_EQ(picture.at(silenceX, top + y), zel::render::spectrumColour(zel::render::plotBottomDb)) << y;
    }
    // The same render draws the same bytes.
    ASSERT_EQ(render({"--plot", file("again.png"), file("tone.wav"), file("again.wav")}).code, 0);
    const auto bytes = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(bytes(file("tone.png")), bytes(file("again.png")));
}

TEST_F(RenderCli, PlotWithOutDirDrawsOnePictureBesideEachOutput)
{
    writeSound(file("a.wav"), material(48000, 1, 0.5), floatWav);
    writeSound(file("b.flac"), material(44100, 2, 0.5), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string outDir = file("restored");
    const Outcome run = render({"--plot", "--json", file("a.wav"), file("b.flac"), "--out-dir", outDir});
    ASSERT_EQ(run.code, 0) << run.err;
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(outDir))
        written.insert(e.path().filename().string());
    EXPECT_EQ(written, (std::set<std::string>{"a.wav", "a.png", "b.flac", "b.png"}));
    for (const char* name : {"a.png", "b.png"}) {
        const Picture picture = readPicture(outDir + "/" + name);
        EXPECT_EQ(picture.width, zel::render::PlotLayout::width) << name;
        EXPECT_EQ(picture.height, zel::render::PlotLayout::height) << name;
    }
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> plots;
    while (std::getline(lines, line))
        plots.push_back(nlohmann::json::parse(line).at("plot").get<std::string>());
    EXPECT_EQ(plots, (std::vector<std::string>{outDir + "/a.png", outDir + "/b.png"}));

    // Without a file name beside a single output too; two inputs that would draw one picture are refused.
    ASSERT_EQ(render({"--plot", file("a.wav"), file("single.wav")}).code, 0);
    EXPECT_EQ(readPicture(file("single.png")).width, zel::render::PlotLayout::width);
    writeSound(file("a.flac"), material(48000, 1, 0.5), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(render({"--plot", file("a.wav"), file("a.flac"), "--out-dir", file("twice")}).code, 2);
    EXPECT_FALSE(fs::exists(file("twice")));
}

} // namespace
