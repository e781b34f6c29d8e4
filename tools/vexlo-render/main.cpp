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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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
libsoxr to the nearest of these and back (noted on stderr).

options:
)";

constexpr const char* helpClosing = R"(
The input is never overwritten; the output is written beside itself under a temporary name and
appears only when it is complete. A progress bar is drawn when stderr is a terminal.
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
    const auto amount = oneknob::amountFromAscii(text.c_str());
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
     "the host block size, 1..65536 (default 512); the output does not depend on it", &applyBlock},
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

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError{"cannot read the automation file '" + path + "' (check the name)"};
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().size() > maxAutomationFileBytes)
        throw UsageError{"the automation file '" + path + "' is too large"};
    return text.str();
}

/// Reads the automation file named on the command line, if any.
void readAutomation(CommandLine& cl)
{
    if (cl.automationPath.empty())
        return;
    std::string error;
    if (!parseAutomation(readWholeFile(cl.automationPath), cl.settings.automation, error))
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

void catchInterruptions()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

/// Renders every input; returns the worst exit status.
int renderAll(const CommandLine& cl)
{
    const bool showProgress = !cl.quiet && ::isatty(STDERR_FILENO) != 0;
    int status = 0;
    for (const std::string& input : cl.inputs) {
        std::string output = cl.output;
        if (!cl.outDir.empty()) {
            const auto slash = input.find_last_of('/');
            output = cl.outDir + "/" + (slash == std::string::npos ? input : input.substr(slash + 1));
        }
        RenderSettings settings = cl.settings;
        if (cl.plot)
            settings.plotPath = cl.plotPath.empty() ? picturePath(output) : cl.plotPath;
        ProgressBar bar(input);
        RenderCallbacks callbacks;
        callbacks.cancel = &interrupted;
        if (!cl.quiet)
            callbacks.note = [](const std::string& note) { std::fprintf(stderr, "%s\n", note.c_str()); };
        if (showProgress)
            callbacks.progress = [&bar](double fraction) { bar.show(fraction); };
        const RenderOutcome outcome = renderFile(input, output, settings, callbacks);
        if (outcome.exitCode != 0) {
            std::fprintf(stderr, "%svexlo-render: %s\n", showProgress ? "\r\033[K" : "", outcome.message.c_str());
            status = std::max(status, outcome.exitCode);
            if (interrupted.load())
                break;
            continue;
        }
        if (cl.json)
            std::printf("%s\n", reportJson(outcome.report, cl.settings).c_str());
        std::fflush(stdout);
    }
    return status;
}

int run(int argc, char** argv)
{
    CommandLine cl;
    try {
        cl = parseCommandLine(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vexlo-render: %s (see vexlo-render --help)\n", e.message.c_str());
        return 2;
    }
    if (cl.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    catchInterruptions();
    if (!cl.outDir.empty()) {
        struct stat st {};
        if (::stat(cl.outDir.c_str(), &st) != 0 && ::mkdir(cl.outDir.c_str(), 0777) != 0) {
            std::fprintf(stderr, "vexlo-render: cannot make the folder '%s' (check the path)\n", cl.outDir.c_str());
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
        std::fprintf(stderr, "vexlo-render: %s\n", e.what());
        return 1;
    }
}
