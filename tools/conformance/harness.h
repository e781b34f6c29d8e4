#pragma once
// The conformance host's frame: a registry of checks, each one line of output.
//
// A check is a function taking a Check& on which it records expectations. It passes when no
// expectation failed. Checks register themselves with VEXLO_CHECK(order, "id", "title"); they run
// sorted by `order` (the rows of the checklist in their natural order), each prints
//   PASS <id> <title>
//   FAIL <id> <title>: <first failed expectations>
// and the program exits non-zero when any check failed. Adding a check is adding one function.

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace zel::conformance {

class Module;

class Check {
public:
    Check(Module& module, std::string bundlePath) : module_(module), bundle_(std::move(bundlePath)) {}

    /// Records a failed expectation unless `condition` holds; returns `condition`.
    bool expect(bool condition, const std::string& what, int line);
    /// A note printed with the result (figures, decisions), not a failure.
    void note(const std::string& text) { notes_.push_back(text); }

    Module& module() { return module_; }
    /// --quick (sanitizer builds): the long grids and runs are cut down, the checks stay the same.
    static bool quick;
    /// --references DIR: reference screenshots to compare with; --screenshots DIR: where to save
    /// the screenshots taken (both empty when not given).
    static std::string referenceDirectory;
    static std::string screenshotDirectory;
    const std::string& bundlePath() const { return bundle_; }
    bool failed() const { return !failures_.empty(); }
    const std::vector<std::string>& failureList() const { return failures_; }
    const std::vector<std::string>& noteList() const { return notes_; }

private:
    Module& module_;
    std::string bundle_;
    std::vector<std::string> failures_;
    std::vector<std::string> notes_;
};

using CheckFunction = void (*)(Check&);

struct CheckEntry {
    int order;
    const char* id;
    const char* title;
    CheckFunction run;
};

std::vector<CheckEntry>& checkRegistry();

struct CheckRegistrar {
    CheckRegistrar(int order, const char* id, const char* title, CheckFunction run)
    {
        checkRegistry().push_back({order, id, title, run});
    }
};

/// Builds a message from anything streamable: describe("index ", i, " gave ", r).
template <typename... Parts>
std::string describe(const Parts&... parts)
{
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

} // namespace zel::conformance

#define VEXLO_CHECK_CAT2(a, b) a##b
#define VEXLO_CHECK_CAT(a, b) VEXLO_CHECK_CAT2(a, b)
#define VEXLO_CHECK(order, id, title)                                                                                  \
    static void VEXLO_CHECK_CAT(check_, __LINE__)(::zel::conformance::Check & check);                                  \
    static const ::zel::conformance::CheckRegistrar VEXLO_CHECK_CAT(registrar_, __LINE__){                             \
        order, id, title, &VEXLO_CHECK_CAT(check_, __LINE__)};                                                         \
    static void VEXLO_CHECK_CAT(check_, __LINE__)(::zel::conformance::Check & check)

/// EXPECT(condition, message parts...): records a failure with the line and the message.
#define EXPECT(condition, ...)                                                                                         \
    check.expect((condition), ::zel::conformance::describe(#condition, " ", __VA_ARGS__), __LINE__)
