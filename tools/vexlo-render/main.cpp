// vexlo-render: restores voice recordings offline with the same engine the plug-in runs.
//
//   vexlo-render [options] INPUT OUTPUT
//   vexlo-render [options] INPUT... --out-dir DIR
//
// Exit status: 0 done, 1 a processing or I/O error, 2 bad usage; every failure prints one line
// on stderr that says what to do.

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
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zel::render;
namespace oneknob = zel::oneknob;

constexpr const char* helpText = R"(usage: vexlo-render [options] INPUT OUTPUT
       vexlo-render [options] INPUT... --out-dir DIR

Restores recorded voice (plosive pops, rumble, sibilance, background noise) with the engine of the
ZEL Vexlo plug-in. WAV, FLAC, AIFF and OGG files, mono or stereo; the output keeps the input's
format and sample width. Files at rates other than 44.1, 48, 88.2 or 96 kHz are resampled to the
nearest of these and back.

options:
  --amount V         the knob as in the plug-in: Auto (default), -100..+100 (+50, -25.5), 50%
  --bypass           start with the plug-in bypassed
  --automation FILE  changes at exact times, one a line: 'SECONDS amount VALUE' or
                     'SECONDS bypass on|off' ('#' starts a comment)
  --block N          the host block size, 1..65536 (default 512); the output does not depend on it
  --raw              write what a host receives: the latency in front, the tail appended
                     (default: latency-compensated, as long as the input and aligned with it)
  --delta            write what the processing removed (aligned input minus output)
  --float, --pcm24, --pcm16
                     the output's sample format instead of the input's
  --out-dir DIR      write each INPUT under its own name into DIR (made if missing)
  --json             print a summary per file on stdout, one JSON object a line: peak, RMS, the
                     quietest 10 % of 50 ms windows, energy below 40 Hz and from 5 to 9 kHz,
                     before and after; latency; speed as a multiple of real time
  --quiet            no progress bar or remarks on stderr (errors are still printed)
  --help             this text

The input is never overwritten; the output appears only when it is complete.
exit status: 0 done, 1 processing or I/O error, 2 bad usage
)";

struct UsageError {
    std::string message;
};

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into it");

extern "C" void onSignal(int)
{
    interrupted.store(true);
}

struct CommandLine {
    RenderSettings settings;
    std::vector<std::string> inputs;
    std::string output;
    std::string outDir;
    bool json = false;
    bool quiet = false;
    bool help = false;
};

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError{"cannot read the automation file '" + path + "' (check the name)"};
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().size() > (64u << 20)) throw UsageError{"the automation file '" + path + "' is too large"};
    return text.str();
}

CommandLine parseCommandLine(int argc, char** argv)
{
    CommandLine cl;
    std::string automationPath;
    bool widthGiven = false;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-' || arg == "-") {
            cl.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        std::string value;
        bool hasInlineValue = false;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasInlineValue = true;
        }
        const auto takeValue = [&]() {
            if (hasInlineValue) return value;
            if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
            return std::string(argv[++i]);
        };
        const auto flag = [&]() {
            if (hasInlineValue) throw UsageError{arg + " takes no value"};
        };
        const auto setWidth = [&](SampleWidth width) {
            flag();
            if (widthGiven) throw UsageError{"give only one of --float, --pcm24, --pcm16"};
            widthGiven = true;
            cl.settings.width = width;
        };
        if (arg == "--amount") {
            const std::string text = takeValue();
            const auto amount = oneknob::amountFromAscii(text.c_str());
            if (!amount)
                throw UsageError{"--amount: '" + text + "' is not an amount; use Auto, a number from -100 to +100 "
                                 "(+50, -25.5) or a percentage (50%)"};
            cl.settings.amount = *amount;
        } else if (arg == "--bypass") {
            flag();
            cl.settings.bypass = true;
        } else if (arg == "--automation") {
            automationPath = takeValue();
        } else if (arg == "--block") {
            const std::string text = takeValue();
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || n < 1 || n > 65536)
                throw UsageError{"--block: '" + text + "' is not a block size; give a whole number from 1 to 65536"};
            cl.settings.blockSize = static_cast<std::int32_t>(n);
        } else if (arg == "--raw") {
            flag();
            cl.settings.raw = true;
        } else if (arg == "--delta") {
            flag();
            cl.settings.delta = true;
        } else if (arg == "--float") {
            setWidth(SampleWidth::float32);
        } else if (arg == "--pcm24") {
            setWidth(SampleWidth::pcm24);
        } else if (arg == "--pcm16") {
            setWidth(SampleWidth::pcm16);
        } else if (arg == "--out-dir") {
            cl.outDir = takeValue();
            if (cl.outDir.empty()) throw UsageError{"--out-dir needs a folder"};
        } else if (arg == "--json") {
            flag();
            cl.json = true;
        } else if (arg == "--quiet" || arg == "-q") {
            flag();
            cl.quiet = true;
        } else if (arg == "--help" || arg == "-h") {
            cl.help = true;
            return cl;
        } else {
            throw UsageError{"unknown option '" + arg + "'"};
        }
    }

    if (!automationPath.empty()) {
        std::string error;
        if (!parseAutomation(readWholeFile(automationPath), cl.settings.automation, error))
            throw UsageError{"--automation '" + automationPath + "', " + error};
    }
    if (cl.outDir.empty()) {
        if (cl.inputs.size() != 2)
            throw UsageError{"give one INPUT and one OUTPUT, or several INPUTs with --out-dir DIR"};
        cl.output = cl.inputs.back();
        cl.inputs.pop_back();
    } else {
        if (cl.inputs.empty()) throw UsageError{"give at least one INPUT to write into --out-dir"};
        std::set<std::string> names;
        for (const std::string& in : cl.inputs) {
            const std::string name = in.substr(in.find_last_of('/') == std::string::npos ? 0 : in.find_last_of('/') + 1);
            if (name.empty()) throw UsageError{"'" + in + "' is not a file name"};
            if (!names.insert(name).second)
                throw UsageError{"two inputs are called '" + name + "'; their outputs would overwrite each other — "
                                 "render them into different folders"};
        }
    }
    return cl;
}

/// A one-line progress bar on stderr, redrawn at most ten times a second.
class ProgressBar {
public:
    explicit ProgressBar(std::string label) : name(std::move(label)) {}
    void show(double fraction)
    {
        const auto now = std::chrono::steady_clock::now();
        if (fraction < 1.0 && now - lastDraw < std::chrono::milliseconds(100)) return;
        lastDraw = now;
        const int width = 30;
        const int filled = static_cast<int>(fraction * width + 0.5);
        std::fprintf(stderr, "\r[%s%s] %3d%%  %s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), '.').c_str(),
                     static_cast<int>(fraction * 100.0 + 0.5), name.c_str());
        drawn = true;
    }
    ~ProgressBar()
    {
        if (drawn) std::fputs("\r\033[K", stderr);
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

private:
    std::string name;
    std::chrono::steady_clock::time_point lastDraw{};
    bool drawn = false;
};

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
        std::fputs(helpText, stdout);
        return 0;
    }

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (!cl.outDir.empty()) {
        struct stat st {};
        if (::stat(cl.outDir.c_str(), &st) != 0 && ::mkdir(cl.outDir.c_str(), 0777) != 0) {
            std::fprintf(stderr, "vexlo-render: cannot make the folder '%s' (check the path)\n", cl.outDir.c_str());
            return 1;
        }
    }

    const bool showProgress = !cl.quiet && ::isatty(STDERR_FILENO) != 0;
    int status = 0;
    for (const std::string& input : cl.inputs) {
        std::string output = cl.output;
        if (!cl.outDir.empty()) {
            const auto slash = input.find_last_of('/');
            output = cl.outDir + "/" + (slash == std::string::npos ? input : input.substr(slash + 1));
        }
        ProgressBar bar(input);
        RenderCallbacks callbacks;
        callbacks.cancel = &interrupted;
        if (!cl.quiet) callbacks.note = [](const std::string& note) { std::fprintf(stderr, "%s\n", note.c_str()); };
        if (showProgress) callbacks.progress = [&bar](double fraction) { bar.show(fraction); };
        const RenderOutcome outcome = renderFile(input, output, cl.settings, callbacks);
        if (outcome.exitCode != 0) {
            std::fprintf(stderr, "%svexlo-render: %s\n", showProgress ? "\r\033[K" : "", outcome.message.c_str());
            status = std::max(status, outcome.exitCode);
            if (interrupted.load()) break;
            continue;
        }
        if (cl.json) std::printf("%s\n", reportJson(outcome.report, cl.settings).c_str());
        std::fflush(stdout);
    }
    return status;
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
