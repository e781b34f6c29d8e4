// vexlo-conformance: our own VST 3 host for the conformance checklist.
//   vexlo-conformance <path to "ZEL Vexlo.vst3"> [--only ID[,ID...]] [--list] [--quick]
//                     [--references DIR] [--screenshots DIR]
// Loads the bundle's library exactly as a host does (on Linux first in a process of its own, as
// hosts scan) and runs every registered check, one line each; exits 1 when any check failed, 2 on
// bad usage.

#include "harness.h"
#include "module.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <set>
#include <sstream>

using namespace zel::conformance;

namespace {

constexpr const char* usage = "usage: vexlo-conformance <bundle.vst3> [--only ID,...] [--list] [--quick] [--references "
                              "DIR] [--screenshots DIR]\n";

constexpr const char* helpText = R"(
Loads the VST 3 bundle as a host does and runs the conformance checks on it, one line each:
PASS id title, or FAIL id title: the first failed expectations.

  --only ID,...      run only these checks (ids as --list prints them)
  --list             print the checks' ids and titles and stop
  --quick            the same checks with shorter grids (sanitizer builds)
  --references DIR   compare the editor's screenshots with the pictures in DIR (Windows)
  --screenshots DIR  save the editor's screenshots into DIR (Windows)
  --help, -h         this text

exit status: 0 every check passed, 1 a check failed, 2 bad usage
)";

} // namespace

int main(int argc, char** argv)
{
    std::string bundle;
    std::set<std::string> only;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << usage << helpText;
            return 0;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--quick") {
            Check::quick = true;
        } else if (arg == "--references" && i + 1 < argc) {
            Check::referenceDirectory = argv[++i];
        } else if (arg == "--screenshots" && i + 1 < argc) {
            Check::screenshotDirectory = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            std::stringstream ids(argv[++i]);
            for (std::string id; std::getline(ids, id, ',');)
                only.insert(id);
        } else if (bundle.empty()) {
            bundle = arg;
        } else {
            std::cerr << usage;
            return 2;
        }
    }
    std::vector<CheckEntry> checks = checkRegistry();
    // Every check has its own order number, so a plain sort gives the one order.
    std::sort(checks.begin(), checks.end(), [](const CheckEntry& a, const CheckEntry& b) { return a.order < b.order; });
    if (list) {
        for (const CheckEntry& c : checks)
            std::cout << c.id << ' ' << c.title << '\n';
        return 0;
    }
    if (bundle.empty()) {
        std::cerr << usage;
        return 2;
    }

#if !defined(_WIN32)
    // Loaded once in a child process first: a library that crashes the loader is a FAIL, not a dead host.
    if (std::string loadError; !loadsInChildProcess(bundle, loadError)) {
        std::cout << "FAIL F0 the library loads in a process of its own (as a host's scan loads it): [" << loadError
                  << "]" << std::endl;
        std::cout << "conformance: 1 checks, 1 failed" << std::endl;
        return 1;
    }
#endif
    Module module(bundle);
    int failed = 0, run = 0;
    for (const CheckEntry& entry : checks) {
        if (!only.empty() && only.count(entry.id) == 0)
            continue;
        ++run;
        Check check(module, bundle);
        try {
            entry.run(check);
        } catch (const std::exception& e) {
            check.expect(false, std::string("exception: ") + e.what(), 0);
        } catch (...) {
            check.expect(false, "unknown exception", 0);
        }
        std::string line = std::string(check.failed() ? "FAIL " : "PASS ") + entry.id + " " + entry.title;
        if (check.failed()) {
            ++failed;
            const auto& failures = check.failureList();
            line += ":";
            for (std::size_t i = 0; i < failures.size() && i < 4; ++i)
                line += " [" + failures[i] + "]";
            if (failures.size() > 4)
                line += " (+" + std::to_string(failures.size() - 4) + " more)";
        }
        for (const std::string& note : check.noteList())
            line += " {" + note + "}";
        std::cout << line << std::endl;
    }
    module.unload();
    std::cout << "conformance: " << run << " checks, " << failed << " failed" << std::endl;
    return failed == 0 && run > 0 ? 0 : 1;
}
