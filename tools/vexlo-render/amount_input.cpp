#include "tools/vexlo-render/amount_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zel::render {

// Stand-in until the plug-in's parameter texts are linked in: same grammar, "auto" or a plain
// number with an optional sign and an optional trailing percent sign.
std::optional<double> parseAmount(std::string_view text)
{
    std::string s(text);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    if (s.size() == 4 && (s[0] | 0x20) == 'a' && (s[1] | 0x20) == 'u' && (s[2] | 0x20) == 't' && (s[3] | 0x20) == 'o')
        return 0.5;
    if (!s.empty() && s.back() == '%') {
        s.pop_back();
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    }
    if (!s.empty() && s.front() == '+') {
        s.erase(0, 1);
        if (s.empty() || s.front() == '-') return std::nullopt;
    }
    if (s.empty() || s.find_first_not_of("0123456789.eE+-") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return std::clamp((v + 100.0) / 200.0, 0.0, 1.0);
}

std::string amountText(double normalised)
{
    if (normalised == 0.5) return "Auto";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.1f", normalised * 200.0 - 100.0);
    return buf;
}

} // namespace zel::render
