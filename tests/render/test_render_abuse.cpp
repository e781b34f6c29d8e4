// The real vexlo-render binary used carelessly and fed hostile files: every run ends (no hang),
// fails with one line and its exit status or writes a file that reads back whole, and leaves no
// temporary file behind. Long inputs are sparse files (a header that claims hours over a hole),
// never committed ones.
#include "tests/render/wav_bytes.h"
#include "tools/vexlo-render/sound_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zel::render::test::wavHeader;
using zel::render::test::writeBytes;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true; // their runtimes reserve terabytes of address space
#else
constexpr bool sanitized = false;
#endif

/// What the child process may use; RLIM_INFINITY is no limit.
struct Limits {
    int timeoutSeconds = 60;
    rlim_t fileSizeBytes = RLIM_INFINITY;
    rlim_t addressSpaceBytes = RLIM_INFINITY;
};

struct Outcome {
    int code = -1;  ///< exit status, or -1 when it did not exit
    int signal = 0; ///< the signal that ended it, if one did
    bool timedOut = false;
    std::string out;
    std::string err;
};

/// A 16-bit WAV of `frames` frames of a quiet tone at any rate the header can carry.
void writeTone(const fs::path& path, std::uint32_t rate, std::uint16_t channels, std::uint32_t frames)
{
    std::string bytes = wavHeader(rate, channels, 16, 1, frames * channels * 2u);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint16_t c = 0; c < channels; ++c) {
            const auto q = static_cast<std::int16_t>(3000.0 * std::sin(0.05 * i + c));
            bytes += static_cast<char>(q & 0xff);
            bytes += static_cast<char>((q >> 8) & 0xff);
        }
    writeBytes(path, bytes);
}

/// A 16-bit stereo 48 kHz WAV that claims `seconds` of audio over a hole: silence to read, no disk used.
void writeSparseSilence(const fs::path& path, double seconds)
{
    const auto dataBytes = static_cast<std::uint32_t>(seconds * 48000.0) * 4u;
    writeBytes(path, wavHeader(48000, 2, 16, 1, dataBytes));
    fs::resize_file(path, 44 + std::uintmax_t{dataBytes});
}

/// Writes `samples` (interleaved) with libsndfile: ints for integer encodings (left-justified), doubles otherwise.
void writeSound(const fs::path& path, int format, int channels, int rate, const std::vector<double>& samples)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const int encoding = format & SF_FORMAT_SUBMASK;
    if (encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE) {
        EXPECT_EQ(sf_writef_double(f, samples.data(), frames), frames);
    } else {
        std::vector<int> q(samples.size());
        for (std::size_t i = 0; i < q.size(); ++i)
            q[i] = static_cast<int>(std::clamp(std::nearbyint(samples[i] * 2147483648.0), -2147483648.0, 2147483647.0));
        EXPECT_EQ(sf_writef_int(f, q.data(), frames), frames);
    }
    sf_close(f);
}

struct Contents {
    SF_INFO info{};
    std::vector<double> samples;
};

Contents readSound(const fs::path& path)
{
    Contents c;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &c.info);
    if (f == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return c;
    }
    c.samples.resize(static_cast<std::size_t>(c.info.frames * c.info.channels));
    EXPECT_EQ(sf_readf_double(f, c.samples.data(), c.info.frames), c.info.frames);
    sf_close(f);
    return c;
}

class RenderAbuse : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vexlo-render-abuse-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directory(dir / "files");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir, ignored);
    }

    fs::path file(const std::string& name) const { return dir / "files" / name; }

    /// Runs the binary with `limits`; `whileRunning` is called every 10 ms until it returns true.
    Outcome render(const std::vector<std::string>& args, const Limits& limits = {},
                   const std::function<bool(pid_t)>& whileRunning = {})
    {
        std::vector<std::string> all = {VEXLO_RENDER_BINARY, "--quiet"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Pipes, not files: the file size limit of a case must not cut the messages short.
        int outPipe[2];
        int errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipes";
            return {};
        }
        Outcome run;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const rlimit size{limits.fileSizeBytes, limits.fileSizeBytes};
            const rlimit space{limits.addressSpaceBytes, limits.addressSpaceBytes};
            ::setrlimit(RLIMIT_FSIZE, &size);
            ::setrlimit(RLIMIT_AS, &space);
            ::dup2(outPipe[1], 1);
            ::dup2(errPipe[1], 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        const auto drain = [](int fd, std::string& into) {
            char buffer[4096];
            for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
                into.append(buffer, static_cast<std::size_t>(got));
        };
        ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
        ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
        if (pid < 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return run;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.timeoutSeconds);
        bool called = !whileRunning;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            drain(outPipe[0], run.out);
            drain(errPipe[0], run.err);
            if (!called)
                called = whileRunning(pid);
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                run.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        drain(outPipe[0], run.out);
        drain(errPipe[0], run.err);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        if (WIFEXITED(status))
            run.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            run.signal = WTERMSIG(status);
        return run;
    }

    /// Every temporary file the renderer left in the test's folders (removed, so that the next case starts clean).
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& e :
             fs::recursive_directory_iterator(dir / "files", fs::directory_options::skip_permission_denied))
            if (e.path().filename().string().find(".partial-") != std::string::npos)
                names.push_back(e.path().string());
        for (const std::string& name : names)
            fs::remove(name);
        return names;
    }

    /// The run ended by itself with `code` and one line on stderr that contains `says`, leaving no temporary file.
    void expectRefused(const Outcome& run, int code, const std::string& says)
    {
        EXPECT_FALSE(run.timedOut) << "still running after its time; killed";
        EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
        EXPECT_EQ(run.code, code) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("vexlo-render: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }

    fs::path dir;
};

/// Speech-like stereo noise, full scale at two places.
std::vector<double> material(int channels, std::size_t frames, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-0.5, 0.5);
    std::vector<double> s(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = uniform(random) * (0.2 + 0.8 * std::abs(std::sin(1e-3 * static_cast<double>(i))));
    s[100] = 1.0 - 1.0 / 4294967296.0;
    s[101] = -1.0;
    return s;
}

TEST_F(RenderAbuse, AFailedWriteEndsTheRenderWithOneLineAndNoFile)
{
    // The encoder fails during the final flush (after the last chunk read) or in the middle.
    writeTone(file("long.wav"), 48000, 2, 96000); // 2 s: 384 kB out, the last 108 kB in the flush
    writeTone(file("65536.wav"), 65536, 1, 32768);
    writeTone(file("65537.wav"), 65537, 1, 32768);
    writeTone(file("109636.wav"), 109636, 1, 32768);
    writeTone(file("384000.wav"), 384000, 2, 38400);
    const struct {
        const char* name;
        const char* input;
        const char* output;
        rlim_t fileSizeBytes;
    } cases[] = {
        {"full disk in the final flush", "long.wav", "out.wav", 330 * 1024},
        {"full disk in the middle", "long.wav", "out.wav", 100 * 1024},
        {"full disk at the header", "long.wav", "out.wav", 20},
        {"FLAC at 65536 Hz", "65536.wav", "out.flac", RLIM_INFINITY},
        {"FLAC at 65537 Hz", "65537.wav", "out.flac", RLIM_INFINITY},
        {"FLAC at 109636 Hz", "109636.wav", "out.flac", RLIM_INFINITY},
        {"OGG at 384000 Hz", "384000.wav", "out.ogg", RLIM_INFINITY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Limits limits;
        limits.timeoutSeconds = 30;
        limits.fileSizeBytes = c.fileSizeBytes;
        const Outcome run = render({file(c.input).string(), file(c.output).string()}, limits);
        expectRefused(run, 1, "cannot write");
        EXPECT_FALSE(fs::exists(file(c.output)));
        for (const char* leaked : {"Format not recognised", "System error", "Internal error"})
            EXPECT_EQ(run.err.find(leaked), std::string::npos) << run.err;
    }
}

TEST_F(RenderAbuse, EverySignalThatEndsTheRenderRemovesTheTemporaryFile)
{
    writeSparseSilence(file("hours.wav"), 3 * 3600.0);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM}) {
        SCOPED_TRACE(strsignal(sig));
        // Signalled once the temporary file holds audio, so the render is well under way.
        const auto signalWhenWriting = [&](pid_t pid) {
            for (const auto& e : fs::directory_iterator(dir / "files"))
                if (e.path().filename().string().find(".partial-") != std::string::npos && e.file_size() > 1000000) {
                    ::kill(pid, sig);
                    return true;
                }
            return false;
        };
        Limits limits;
        limits.timeoutSeconds = 60;
        const Outcome run = render({file("hours.wav").string(), file("out.wav").string()}, limits, signalWhenWriting);
        EXPECT_FALSE(run.timedOut);
        EXPECT_NE(run.code, 0);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(file("out.wav")));
    }
}

TEST_F(RenderAbuse, UntouchedFilesComeBackBitForBitInEveryFormat)
{
    const struct {
        const char* name;
        const char* extension;
        int format;
    } formats[] = {
        {"WAV 8-bit", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"WAV 16-bit", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"WAV 24-bit", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"WAV 32-bit", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"WAV 32-bit float", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"WAV 64-bit float", "wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        {"AIFF 32-bit", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
        {"AIFF 64-bit float", "aiff", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE},
        {"FLAC 24-bit", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    for (const auto& f : formats) {
        const std::string in = file(std::string("in.") + f.extension).string();
        const std::string out = file(std::string("out.") + f.extension).string();
        writeSound(in, f.format, 2, 48000, material(2, 24000, 3));
        const Contents before = readSound(in);
        for (const std::vector<std::string>& setting : {std::vector<std::string>{"--bypass"}, {"--amount", "-100"}}) {
            SCOPED_TRACE(std::string(f.name) + ", " + setting[0]);
            auto args = setting;
            args.insert(args.end(), {in, out});
            const Outcome run = render(args);
            ASSERT_EQ(run.code, 0) << run.err;
            const Contents after = readSound(out);
            EXPECT_EQ(after.info.format, f.format);
            ASSERT_EQ(after.samples.size(), before.samples.size());
            std::size_t differing = 0;
            for (std::size_t i = 0; i < after.samples.size(); ++i)
                differing += std::memcmp(&after.samples[i], &before.samples[i], sizeof(double)) != 0;
            EXPECT_EQ(differing, 0u) << "samples differ from the input";
        }
    }
}

TEST_F(RenderAbuse, RatesOutsideEightTo768KilohertzAreRefusedAndThoseInsideRender)
{
    const struct {
        std::uint32_t rateHz;
        std::uint32_t frames;
        bool taken;
    } cases[] = {
        {1, 4800, false},          {7999, 4800, false}, {768001, 4800, false},
        {2147483647, 4800, false}, {8000, 4000, true},  {768000, 38400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rateHz) + " Hz");
        writeTone(file("in.wav"), c.rateHz, 1, c.frames);
        Limits limits;
        limits.timeoutSeconds = 30;
        if (!sanitized)
            limits.addressSpaceBytes = rlim_t{4} << 30;
        const Outcome run = render({"--json", file("in.wav").string(), file("out.wav").string()}, limits);
        if (!c.taken) {
            expectRefused(run, 2, "Hz");
            EXPECT_NE(run.err.find("8000"), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(file("out.wav")));
            continue;
        }
        ASSERT_EQ(run.code, 0) << run.err;
        const Contents out = readSound(file("out.wav"));
        EXPECT_EQ(out.info.samplerate, static_cast<int>(c.rateHz));
        EXPECT_EQ(out.info.frames, c.frames);
    }
}

TEST_F(RenderAbuse, TheAutomationFileIsReadWithinItsLimitAndMessagesShowEveryByte)
{
    writeTone(file("in.wav"), 48000, 1, 9600);
    fs::create_directory(file("folder"));
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    {
        std::ofstream huge(file("huge.txt"));
        huge << "0 amount +50\n";
    }
    fs::resize_file(file("huge.txt"), std::uintmax_t{65} << 20); // a NUL-filled tail past the 64 MiB limit
    writeBytes(file("control.txt"), std::string("0 amount +5\n1 amount \x01loud\0er\x1b[2J\n", 33));
    writeBytes(file("bom.txt"), "\xEF\xBB\xBF"
                                "0.1 amount +50\n0.2 bypass on\n");
    const struct {
        const char* name;
        std::string path;
        int code;
        const char* says;
    } cases[] = {
        {"endless device", "/dev/zero", 2, "not a regular file"},
        {"a folder", file("folder").string(), 2, "not a regular file"},
        {"a pipe", file("fifo").string(), 2, "not a regular file"},
        {"over the size limit", file("huge.txt").string(), 2, "too large"},
        {"control bytes and a NUL in a bad line", file("control.txt").string(), 2, "\\x01loud\\x00er\\x1b[2J"},
        {"a byte-order mark", file("bom.txt").string(), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Limits limits;
        limits.timeoutSeconds = 20;
        if (!sanitized)
            limits.addressSpaceBytes = rlim_t{1} << 30;
        const Outcome run =
            render({"--json", "--automation", c.path, file("in.wav").string(), file("out.wav").string()}, limits);
        if (c.code != 0) {
            expectRefused(run, c.code, c.says);
            EXPECT_EQ(run.err.find_first_of(std::string("\0\x01\x1b", 3)), std::string::npos) << "raw control bytes";
            continue;
        }
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(nlohmann::json::parse(run.out).at("automationPoints"), 2);
    }
}

TEST_F(RenderAbuse, AmountsOutsideMinus100To100AreRefused)
{
    writeTone(file("in.wav"), 48000, 1, 4800);
    const struct {
        std::vector<std::string> args;
        bool taken;
    } cases[] = {
        {{"--amount", "1000"}, false},
        {{"--amount", "-1e6"}, false},
        {{"--amount", "200%"}, false},
        {{"--amount", "+100.01"}, false},
        {{"--amount", "-100.5"}, false},
        {{"--amount=101"}, false},
        {{"--automation", "AUTOMATION"}, false},
        {{"--amount", "+100"}, true},
        {{"--amount", "-100%"}, true},
        {{"--amount", "1e2"}, true},
        {{"--amount", "auto"}, true},
        {{"--amount", " -0 "}, true},
    };
    std::ofstream(file("automation.txt")) << "0 amount +50\n1 amount 150%\n";
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a == "AUTOMATION" ? file("automation.txt").string() : a);
        SCOPED_TRACE(args.back());
        args.insert(args.end(), {file("in.wav").string(), file("out.wav").string()});
        const Outcome run = render(args);
        if (c.taken) {
            EXPECT_EQ(run.code, 0) << run.err;
        } else {
            expectRefused(run, 2, "-100 to +100");
            EXPECT_FALSE(fs::exists(file("out.wav")));
        }
        fs::remove(file("out.wav"));
    }
}

TEST_F(RenderAbuse, ADamagedInputIsRefusedWithOneLine)
{
    // What the reader says about each kind of damage is tested in-process (test_sound_file.cpp).
    writeBytes(file("text.wav"), "this is a shopping list, not a recording\n");
    writeBytes(file("noise.ogg"), "OggS" + std::string(200, '\x11'));
    for (const char* name : {"text.wav", "noise.ogg"}) {
        SCOPED_TRACE(name);
        expectRefused(render({file(name).string(), file("out.wav").string()}), 1, "WAV, FLAC, AIFF or OGG");
        EXPECT_FALSE(fs::exists(file("out.wav")));
    }
}

TEST_F(RenderAbuse, OutDirIsMadeWithItsParentsOrTheSystemsReasonIsGiven)
{
    writeTone(file("a.wav"), 48000, 1, 4800);
    const Outcome made = render({file("a.wav").string(), "--out-dir", file("x/y/z").string()});
    EXPECT_EQ(made.code, 0) << made.err;
    EXPECT_TRUE(fs::is_regular_file(file("x/y/z/a.wav")));

    std::ofstream(file("plain")) << "a file, not a folder";
    expectRefused(render({file("a.wav").string(), "--out-dir", file("plain/sub").string()}), 1, "Not a directory");
    fs::create_directory(file("locked"));
    fs::permissions(file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) // root writes anywhere
        expectRefused(render({file("a.wav").string(), "--out-dir", file("locked/sub").string()}), 1,
                      "Permission denied");
}

TEST_F(RenderAbuse, ReplacingAnOutputKeepsItsModeAndWritesThroughALink)
{
    writeTone(file("in.wav"), 48000, 1, 4800);
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
        writeBytes(file("private.wav"), "old");
        fs::permissions(file("private.wav"), mode);
        ASSERT_EQ(render({file("in.wav").string(), file("private.wav").string()}).code, 0);
        EXPECT_EQ(fs::status(file("private.wav")).permissions(), mode);
        EXPECT_EQ(readSound(file("private.wav")).info.frames, 4800);
    }

    // A link into another folder, relative and absolute, and a link whose target does not exist yet.
    fs::create_directory(file("store"));
    writeBytes(file("store/take.wav"), "old");
    fs::create_symlink("store/take.wav", file("relative.wav"));
    fs::create_symlink(file("store/take.wav"), file("absolute.wav"));
    fs::create_symlink("store/new.wav", file("dangling.wav"));
    for (const char* link : {"relative.wav", "absolute.wav", "dangling.wav"}) {
        SCOPED_TRACE(link);
        const Outcome run = render({file("in.wav").string(), file(link).string()});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(fs::is_symlink(file(link))) << "the link was replaced by a file";
        EXPECT_EQ(readSound(file(link)).info.frames, 4800);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    EXPECT_EQ(readSound(file("store/new.wav")).info.frames, 4800);
}

TEST_F(RenderAbuse, TheOutputNeverHoldsSubnormalSamples)
{
    // ±1e-40 is subnormal as a float; the engine's decays from it would be too.
    std::vector<double> tiny(48000 * 2);
    for (std::size_t i = 0; i < tiny.size(); ++i)
        tiny[i] = (i / 2) % 3 == 0 ? 1e-40 : -1e-40;
    writeSound(file("tiny.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, tiny);
    for (const char* amount : {"Auto", "+100"}) {
        SCOPED_TRACE(amount);
        const Outcome run = render({"--raw", "--amount", amount, file("tiny.wav").string(), file("out.wav").string()});
        ASSERT_EQ(run.code, 0) << run.err;
        SF_INFO info{};
        SNDFILE* f = sf_open(file("out.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        std::vector<float> out(static_cast<std::size_t>(info.frames * info.channels));
        sf_readf_float(f, out.data(), info.frames);
        sf_close(f);
        std::size_t subnormal = 0;
        for (const float x : out)
            subnormal += std::fpclassify(x) == FP_SUBNORMAL;
        EXPECT_EQ(subnormal, 0u);
    }
}

// Over 4 GiB of data, where a plain WAV's 32-bit sizes wrap: written as the renderer writes a .wav
// output of that declared length, it must read back whole; when the input declared less, the write
// fails rather than wrapping. (Rendering hours through the engine would take minutes; the writer
// is what decides.) A short .wav output stays a plain WAV.
TEST(RenderWriter, WavOutputsOverFourGibibytesReadBackWhole)
{
    // Each case writes and deletes one file of up to 4.3 GB; a machine without that much room in its
    // temporary folder cannot run this case, which says so instead of failing on a full disk.
    constexpr std::uintmax_t roomNeeded = std::uintmax_t{5} << 30;
    if (fs::space(fs::temp_directory_path()).available < roomNeeded)
        GTEST_SKIP() << "needs 5 GiB free in " << fs::temp_directory_path();
    const fs::path path = fs::temp_directory_path() / ("vexlo-long-" + std::to_string(::getpid()) + ".wav");
    constexpr std::int64_t longFrames = (std::int64_t{1} << 29) + 65 * 48000; // 65 s past 4 GiB of stereo float
    const struct {
        std::int64_t declaredFrames;
        std::int64_t writtenFrames;
        const char* magic; ///< or null when the write must fail
    } cases[] = {{48000, 48000, "RIFF"}, {longFrames, longFrames, "RF64"}, {48000, longFrames, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.declaredFrames) + " declared, " + std::to_string(c.writtenFrames) + " written");
        std::string error;
        const auto format =
            zel::render::chooseOutputFormat(SF_FORMAT_WAV | SF_FORMAT_FLOAT, path.string(),
                                            zel::render::SampleWidth::keep, 2, 48000, c.declaredFrames, error);
        ASSERT_TRUE(format.has_value()) << error;
        bool wrote = true;
        {
            zel::render::SoundWriter writer;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_TRUE(writer.open(fd, *format, 2, 48000, error)) << error;
            const std::vector<double> chunk(std::size_t{1} << 21, 0.25);
            for (std::int64_t done = 0; done < c.writtenFrames && wrote;) {
                const std::int64_t n =
                    std::min<std::int64_t>(c.writtenFrames - done, static_cast<std::int64_t>(chunk.size() / 2));
                wrote = writer.write(chunk.data(), n, error);
                done += n;
            }
            wrote = writer.close(error) && wrote;
        }
        if (c.magic == nullptr) {
            EXPECT_FALSE(wrote);
            EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
            fs::remove(path);
            continue;
        }
        ASSERT_TRUE(wrote) << error;
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.frames, c.writtenFrames);
        float last[2] = {};
        EXPECT_EQ(sf_seek(f, c.writtenFrames - 1, SEEK_SET), c.writtenFrames - 1);
        EXPECT_EQ(sf_readf_float(f, last, 1), 1);
        EXPECT_EQ(last[1], 0.25f);
        sf_close(f);
        std::string magic(4, '\0');
        std::ifstream(path, std::ios::binary).read(magic.data(), 4);
        EXPECT_EQ(magic, c.magic);
        fs::remove(path);
    }
}

} // namespace
