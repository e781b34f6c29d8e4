// vexlo-render: restores voice recordings offline with the same engine the plug-in runs.
//
//   vexlo-render [options] INPUT OUTPUT
//   vexlo-render [options] INPUT... --out-dir DIR
//
// Exit status: 0 done, 1 a processing or I/O error, 2 bad usage; every failure prints one line
// on stderr that says what to do. The options and what they do are in the table below, from which
// --help prints them.

#include "plugin/amount_text.h"
#include "tools/vexlo-render/render_job.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace zel::render;
namespace oneknob = zel::oneknob;

/// The largest host block offered; a host never hands over more at once, and the output does not
/// depend on the block size anyway.
constexpr long maxBlockSamples = 65536;
/// An automation file is a few lines a change; anything larger is a wrong file, not automation.
constexpr std::size_t maxAutomationFileBytes = std::size_t{64} << 20;

constexpr const char* helpIntroduction = R"(usage: vexlo-render [options] INPUT OUTPUT
       vexlo-render [options] INPUT... --out-dir DIR

Restores recorded voice (plosive pops, rumble, sibilance, background noise) with the engine of the
ZEL Vexlo plug-in, driven as the plug-in's process callback drives it (host blocks cut at the
automation points), so a render here equals the plug-in's in a host. WAV, FLAC, AIFF and OGG files,
mono or stereo; the output keeps the input's format and sample width (the container follows the
output's extension). Integer samples are scaled the same way in and out, so an untouched file
comes back bit for bit. Files at rates other than 44.1, 48, 88.2 or 96 kHz are resampled with
libsoxr to the nearest of these and back (noted on stderr); files outside 8 to 768 kHz are
refused, and so are amounts outside -100..+100.

options:
)";

constexpr const char* helpClosing = R"(
The input is never overwritten; the output is written beside itself (beside a link's target)
under a temporary name and appears only when it is complete; a failure or a signal removes it.
A replaced output keeps its mode. A progress bar is drawn when stderr is a terminal.
exit status: 0 done, 1 processing or I/O error, 2 bad usage
)";

struct UsageError {
    std::string message;
};

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into it");

extern "C" void onSignal(int) { interrupted.store(true); }

struct CommandLine {
    RenderSettings settings;
    std::vector<std::string> inputs;
    std::string output;
    std::string outDir;
    std::string automationPath;
    bool plot = false;
    std::string plotPath; ///< --plot FILE.png; empty: NAME.png beside each output
    bool widthGiven = false;
    bool json = false;
    bool quiet = false;
    bool help = false;
    unsigned jobs = 0; // files rendered at once; 0: one per core
};

/// One option: its names, its argument (none for a switch) and its help text, whose later lines
/// are continuation lines. `apply` takes the argument (empty for a switch).
struct CommandOption {
    enum class Kind {
        flag,
        value,
        picture, ///< takes the next argument only when it names a .png file
        help
    };
    const char* name;
    const char* shortName; ///< or null
    const char* valueName; ///< for Kind::value
    Kind kind;
    const char* help;
    void (*apply)(CommandLine& cl, const std::string& value);
};

void setWidth(CommandLine& cl, SampleWidth width)
{
    if (cl.widthGiven)
        throw UsageError{"give only one of --float, --pcm24, --pcm16"};
    cl.widthGiven = true;
    cl.settings.width = width;
}

void applyAmount(CommandLine& cl, const std::string& text)
{
    bool outOfRange = false;
    const auto amount = amountFromUser(text, outOfRange);
    if (outOfRange)
        throw UsageError{"--amount: '" + text + "' is outside -100 to +100 (the plug-in's knob ends there)"};
    if (!amount)
        throw UsageError{"--amount: '" + text +
                         "' is not an amount; use Auto, a number from -100 to +100 "
                         "(+50, -25.5) or a percentage (50%)"};
    cl.settings.amount = *amount;
}

void applyBlock(CommandLine& cl, const std::string& text)
{
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < 1 || n > maxBlockSamples)
        throw UsageError{"--block: '" + text + "' is not a block size; give a whole number from 1 to " +
                         std::to_string(maxBlockSamples)};
    cl.settings.blockSamples = static_cast<std::int32_t>(n);
}

using Kind = CommandOption::Kind;

bool namesPng(const std::string& path)
{
    return path.size() > 4 &&
           (path.compare(path.size() - 4, 4, ".png") == 0 || path.compare(path.size() - 4, 4, ".PNG") == 0);
}

void applyPlot(CommandLine& cl, const std::string& path)
{
    if (!path.empty() && !namesPng(path))
        throw UsageError{"--plot: '" + path + "' is not a .png file; name the picture NAME.png"};
    cl.plot = true;
    cl.plotPath = path;
}

const CommandOption options[] = {
    {"--amount", nullptr, "V", Kind::value,
     "the knob as in the plug-in: Auto (default), -100..+100 (+50, -25.5), 50%\n"
     "(read by the plug-in's own amount text parser)",
     &applyAmount},
    {"--bypass", nullptr, nullptr, Kind::flag, "start with the plug-in bypassed",
     [](CommandLine& cl, const std::string&) { cl.settings.bypass = true; }},
    {"--automation", nullptr, "FILE", Kind::value,
     "changes at exact times, one a line: 'SECONDS amount VALUE' or\n"
     "'SECONDS bypass on|off' ('#' starts a comment), applied at the exact sample",
     [](CommandLine& cl, const std::string& path) { cl.automationPath = path; }},
    {"--block", nullptr, "N", Kind::value,
     "the host block size, 1..65536 (default 2048); the output does not depend on it", &applyBlock},
    {"--raw", nullptr, nullptr, Kind::flag,
     "write what a host receives: the latency in front, the tail appended\n"
     "(default: latency-compensated, as long as the input and aligned with it,\n"
     "the end flushed through the tail)",
     [](CommandLine& cl, const std::string&) { cl.settings.raw = true; }},
    {"--delta", nullptr, nullptr, Kind::flag, "write what the processing removed (aligned input minus output)",
     [](CommandLine& cl, const std::string&) { cl.settings.delta = true; }},
    {"--float", nullptr, nullptr, Kind::flag, "write 32-bit float samples instead of the input's format",
     [](CommandLine& cl, const std::string&) { setWidth(cl, SampleWidth::float32); }},
    {"--pcm24", nullptr, nullptr, Kind::flag, "write 24-bit integer samples instead of the input's format",
     [](CommandLine& cl, const std::string&) { setWidth(cl, SampleWidth::pcm24); }},
    {"--pcm16", nullptr, nullptr, Kind::flag, "write 16-bit integer samples instead of the input's format",
     [](CommandLine& cl, const std::string&) { setWidth(cl, SampleWidth::pcm16); }},
    {"--out-dir", nullptr, "DIR", Kind::value, "write each INPUT under its own name into DIR (made if missing)",
     [](CommandLine& cl, const std::string& dir) {
         if (dir.empty())
             throw UsageError{"--out-dir needs a folder"};
         cl.outDir = dir;
     }},
    {"--plot", nullptr, "[FILE.png]", Kind::picture,
     "draw the input's and the output's spectrograms and the level change per\n"
     "50 ms into a PNG picture; without FILE.png (and with --out-dir) each\n"
     "picture is NAME.png beside its output",
     &applyPlot},
    {"--json", nullptr, nullptr, Kind::flag,
     "print a summary per file on stdout, one JSON object a line: peak, RMS, the\n"
     "quietest 10 % of 50 ms windows, energy below 40 Hz and from 5 to 9 kHz,\n"
     "before and after; latency; speed as a multiple of real time (speedRealTime)",
     [](CommandLine& cl, const std::string&) { cl.json = true; }},
    {"--jobs", nullptr, "N", Kind::value, "render up to N files at once, one engine each (default: one per core)",
     [](CommandLine& cl, const std::string& text) {
         char* end = nullptr;
         const long n = std::strtol(text.c_str(), &end, 10);
         if (text.empty() || *end != '\0' || n < 1 || n > 256)
             throw UsageError{"--jobs: '" + text + "' is not a number of jobs; give a whole number from 1 to 256"};
         cl.jobs = static_cast<unsigned>(n);
     }},
    {"--quiet", "-q", nullptr, Kind::flag, "no progress bar or remarks on stderr (errors are still printed)",
     [](CommandLine& cl, const std::string&) { cl.quiet = true; }},
    {"--help", "-h", nullptr, Kind::help, "this text", [](CommandLine& cl, const std::string&) { cl.help = true; }},
};

/// The help text: the introduction, one entry per option of the table, the closing.
std::string helpText()
{
    constexpr std::size_t nameColumn = 21; // option names and argument, then the description
    std::string text = helpIntroduction;
    for (const CommandOption& option : options) {
        std::string names = std::string("  ") + option.name;
        if (option.shortName != nullptr)
            names += std::string(", ") + option.shortName;
        if (option.valueName != nullptr)
            names += std::string(" ") + option.valueName;
        text += names;
        text += names.size() + 2 <= nameColumn ? std::string(nameColumn - names.size(), ' ')
                                               : "\n" + std::string(nameColumn, ' ');
        for (const char* c = option.help; *c != '\0'; ++c) {
            text += *c;
            if (*c == '\n')
                text += std::string(nameColumn, ' ');
        }
        text += '\n';
    }
    return text + helpClosing;
}

const CommandOption& findOption(const std::string& name)
{
    for (const CommandOption& option : options)
        if (name == option.name || (option.shortName != nullptr && name == option.shortName))
            return option;
    throw UsageError{"unknown option '" + name + "'"};
}

/// The automation file's text: a regular file (never waiting on a pipe or reading a device), of at
/// most maxAutomationFileBytes, which is enforced while reading.
std::string readAutomationFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw UsageError{"cannot read the automation file '" + path + "': " + std::strerror(errno)};
    const auto refuse = [fd](const std::string& message) {
        ::close(fd);
        return UsageError{message};
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw refuse("the automation file '" + path + "' is not a regular file");
    std::string text;
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw refuse("cannot read the automation file '" + path + "': " + std::strerror(errno));
        if (got == 0)
            break;
        if (text.size() + static_cast<std::size_t>(got) > maxAutomationFileBytes)
            throw refuse("the automation file '" + path + "' is too large (over " +
                         std::to_string(maxAutomationFileBytes >> 20) + " MiB; it holds a line per change)");
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

/// Reads the automation file named on the command line, if any.
void readAutomation(CommandLine& cl)
{
    if (cl.automationPath.empty())
        return;
    std::string error;
    if (!parseAutomation(readAutomationFile(cl.automationPath), cl.settings.automation, error))
        throw UsageError{"--automation '" + cl.automationPath + "', " + error};
}

/// The picture beside an output: its name with .png for its extension.
std::string picturePath(const std::string& output)
{
    const auto slash = output.find_last_of('/');
    const auto dot = output.find_last_of('.');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (extension ? output.substr(0, dot) : output) + ".png";
}

/// INPUT OUTPUT, or INPUT... with --out-dir, where no two inputs may share a name (or a picture).
void assignOutputs(CommandLine& cl)
{
    if (cl.outDir.empty()) {
        if (cl.inputs.size() != 2)
            throw UsageError{"give one INPUT and one OUTPUT, or several INPUTs with --out-dir DIR"};
        cl.output = cl.inputs.back();
        cl.inputs.pop_back();
        return;
    }
    if (cl.inputs.empty())
        throw UsageError{"give at least one INPUT to write into --out-dir"};
    if (!cl.plotPath.empty())
        throw UsageError{"with --out-dir, --plot takes no file name: each picture is NAME.png beside its output"};
    std::set<std::string> names;
    std::set<std::string> pictures;
    for (const std::string& in : cl.inputs) {
        const std::string name = in.substr(in.find_last_of('/') == std::string::npos ? 0 : in.find_last_of('/') + 1);
        if (name.empty())
            throw UsageError{"'" + in + "' is not a file name"};
        if (!names.insert(name).second)
            throw UsageError{"two inputs are called '" + name +
                             "'; their outputs would overwrite each other — "
                             "render them into different folders"};
        if (cl.plot && !pictures.insert(picturePath(name)).second)
            throw UsageError{"two inputs would draw the same picture '" + picturePath(name) +
                             "'; render them into different folders"};
    }
}

CommandLine parseCommandLine(int argc, char** argv)
{
    CommandLine cl;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            cl.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        std::optional<std::string> inlineValue; // --name=value
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const CommandOption& option = findOption(arg);
        std::string value;
        if (option.kind == Kind::value) {
            if (!inlineValue && i + 1 >= argc)
                throw UsageError{arg + " needs a value"};
            value = inlineValue ? *inlineValue : std::string(argv[++i]);
        } else if (option.kind == Kind::picture) {
            if (inlineValue)
                value = *inlineValue;
            else if (i + 1 < argc && namesPng(argv[i + 1]))
                value = argv[++i];
        } else if (option.kind == Kind::flag && inlineValue) {
            throw UsageError{arg + " takes no value"};
        }
        option.apply(cl, value);
        if (cl.help)
            return cl; // the rest is not looked at
    }
    readAutomation(cl);
    assignOutputs(cl);
    return cl;
}

/// A one-line progress bar on stderr, redrawn at most ten times a second.
class ProgressBar {
public:
    explicit ProgressBar(std::string label) : name_(std::move(label)) {}
    void show(double fraction)
    {
        constexpr auto redrawInterval = std::chrono::milliseconds(100); // smooth, yet cheap on a slow terminal
        constexpr int widthChars = 30;
        const auto now = std::chrono::steady_clock::now();
        if (fraction < 1.0 && now - lastDraw_ < redrawInterval)
            return;
        lastDraw_ = now;
        const int filled = static_cast<int>(fraction * widthChars + 0.5);
        std::fprintf(stderr, "\r[%s%s] %3d%%  %s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(widthChars - filled), '.').c_str(),
                     static_cast<int>(fraction * 100.0 + 0.5), name_.c_str());
        drawn_ = true;
    }
    ~ProgressBar()
    {
        if (drawn_)
            std::fputs("\r\033[K", stderr);
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

private:
    std::string name_;
    std::chrono::steady_clock::time_point lastDraw_{};
    bool drawn_ = false;
};

/// Every signal whose default would end the process stops the render instead, which then removes
/// its temporary file. A file size limit is not a signal to stop at: the write fails and says so.
void catchInterruptions()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig :
         {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF})
        sigaction(sig, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

/// A message as one line whatever it quotes: control bytes (a NUL, a newline, an escape sequence
/// from a file) are shown as \xNN.
std::string printable(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

/// Renders every input; returns the worst exit status.
int renderAll(const CommandLine& cl)
{
    const std::size_t fileCount = cl.inputs.size();
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // One picture file named on the command line is drawn by one file after the other.
    const bool onePicture = cl.plot && !cl.plotPath.empty();
    const std::size_t jobs = onePicture ? 1 : std::min<std::size_t>(cl.jobs != 0 ? cl.jobs : cores, fileCount);
    // A progress bar only for one file at a time.
    const bool showProgress = !cl.quiet && jobs <= 1 && ::isatty(STDERR_FILENO) != 0;
    std::vector<RenderOutcome> outcomes(fileCount);
    std::vector<char> done(fileCount, 0); // one byte per file, each written by one job
    const auto renderOne = [&](std::size_t k) {
        const std::string& input = cl.inputs[k];
        std::string output = cl.output;
        if (!cl.outDir.empty()) {
            const auto slash = input.find_last_of('/');
            output = cl.outDir + "/" + (slash == std::string::npos ? input : input.substr(slash + 1));
        }
        RenderSettings settings = cl.settings;
        if (cl.plot)
            settings.plotPath = cl.plotPath.empty() ? picturePath(output) : cl.plotPath;
        // The levels are only reported with --json; without it the meters do not run.
        settings.measureLevels = cl.json;
        ProgressBar bar(printable(input));
        RenderCallbacks callbacks;
        callbacks.cancel = &interrupted;
        if (!cl.quiet)
            callbacks.note = [](const std::string& note) { std::fprintf(stderr, "%s\n", printable(note).c_str()); };
        if (showProgress)
            callbacks.progress = [&bar](double fraction) { bar.show(fraction); };
        outcomes[k] = renderFile(input, output, settings, callbacks);
        done[k] = 1;
    };
    int status = 0;
    // Reports in the order of the inputs, whichever job finished first.
    const auto report = [&](std::size_t k) {
        const RenderOutcome& outcome = outcomes[k];
        if (outcome.exitCode != 0) {
            std::fprintf(stderr, "%svexlo-render: %s\n", showProgress ? "\r\033[K" : "",
                         printable(outcome.message).c_str());
            status = std::max(status, outcome.exitCode);
            return;
        }
        if (cl.json)
            std::printf("%s\n", reportJson(outcome.report, cl.settings).c_str());
        std::fflush(stdout);
    };
    if (jobs <= 1) {
        for (std::size_t k = 0; k < fileCount; ++k) {
            renderOne(k);
            report(k);
            if (outcomes[k].exitCode != 0 && interrupted.load())
                break;
        }
        return status;
    }
    // Each job takes the next file until none is left, with its own engine, decoder and encoder.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    pool.reserve(jobs);
    for (std::size_t j = 0; j < jobs; ++j)
        pool.emplace_back([&] {
            for (std::size_t k = next++; k < fileCount && !interrupted.load(); k = next++)
                renderOne(k);
        });
    for (std::thread& job : pool)
        job.join();
    for (std::size_t k = 0; k < fileCount; ++k)
        if (done[k] != 0)
            report(k);
    return status;
}

int run(int argc, char** argv)
{
    catchInterruptions();
    CommandLine cl;
    try {
        cl = parseCommandLine(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vexlo-render: %s (see vexlo-render --help)\n", printable(e.message).c_str());
        return 2;
    }
    if (cl.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (!cl.outDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(cl.outDir, error);
        if (error) {
            std::fprintf(stderr, "vexlo-render: cannot make the folder '%s': %s\n", printable(cl.outDir).c_str(),
                         error.message().c_str());
            return 1;
        }
    }
    return renderAll(cl);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexlo-render: %s\n", printable(e.what()).c_str());
        return 1;
    }
}
