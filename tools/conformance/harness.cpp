#include "harness.h"

namespace zel::conformance {

bool Check::quick = false;
std::string Check::referenceDirectory;
std::string Check::screenshotDirectory;

bool Check::expect(bool condition, const std::string& what, int line)
{
    if (!condition)
        failures_.push_back(describe("line ", line, ": ", what));
    return condition;
}

std::vector<CheckEntry>& checkRegistry()
{
    static std::vector<CheckEntry> registry;
    return registry;
}

} // namespace zel::conformance
