// libFuzzer target: the amount's text in both directions, as the host, the editor's entry box and
// the renderer's --amount reach it.
//   Text to value: the 8-bit, the UTF-16 and the host's (getParamValueByString) readings agree; an
//   accepted value lies in 0..1, and its text reads back to a value with the same text ("+0",
//   shown for values next to the centre, reads back as the centre, "Auto").
//   Value to text: any double gives at most 127 characters, "Auto" exactly at 0.5, and a text that
//   reads back to within half a tenth of the plain value; the host's getParamStringByValue agrees.
//
// Input: one mode byte; even: the rest is a text; odd: the next 8 bytes are a double.

#include "fuzz_support.h"

#include "plugin/amount_text.h"
#include "plugin/effect.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

using zel::fuzz::require;

IEditController* hostController()
{
    static IEditController* controller = [] {
        FUnknown* created = zel::oneknob::Effect::create(nullptr);
        require(created != nullptr);
        auto* component = static_cast<IComponent*>(created);
        require(component->initialize(nullptr) == kResultOk);
        return static_cast<IEditController*>(static_cast<zel::oneknob::Effect*>(component));
    }();
    return controller;
}

std::optional<double> readText(const std::string& text)
{
    const std::optional<double> narrow = zel::oneknob::amountFromAscii(text.c_str());
    std::u16string wide;
    for (char c : text)
        wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    const std::optional<double> fromWide = zel::oneknob::amountFromText(wide.c_str());
    require(narrow.has_value() == fromWide.has_value());
    require(!narrow || *narrow == *fromWide);
    // The host's path: a NUL-terminated TChar string of any length.
    std::vector<TChar> host(wide.begin(), wide.end());
    host.push_back(0);
    ParamValue value = -1.0;
    const tresult result = hostController()->getParamValueByString(1, host.data(), value);
    require((result == kResultTrue) == narrow.has_value());
    require(!narrow || value == *narrow);
    return narrow;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zel::fuzz::FuzzInput input(data, size);
    if ((input.byte() & 1u) == 0) {
        std::size_t length = 0;
        const std::uint8_t* bytes = input.rest(length);
        std::string text(reinterpret_cast<const char*>(bytes), length);
        text = text.substr(0, text.find('\0')); // the parsers read up to the terminator
        const std::optional<double> value = readText(text);
        if (!value)
            return 0;
        require(*value >= 0.0 && *value <= 1.0);
        const std::string shown = zel::oneknob::amountToText(*value);
        const std::optional<double> again = readText(shown);
        require(again.has_value());
        // "+0" (a value within a twentieth of the centre) reads back as the centre itself, "Auto".
        require(zel::oneknob::amountToText(*again) == (shown == "+0" ? "Auto" : shown));
        return 0;
    }

    const double value = input.anyDouble();
    const std::string text = zel::oneknob::amountToText(value);
    require(!text.empty() && text.size() <= zel::oneknob::maxAmountTextLength);
    const double clamped = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.5;
    require((text == "Auto") == (clamped == 0.5));
    const std::optional<double> back = readText(text);
    require(back.has_value());
    // One decimal of the plain value (−100..100) is 0.0005 of the normalised range.
    require(std::fabs(*back - clamped) <= 0.00025 + 1e-12);
    String128 hostText{};
    require(hostController()->getParamStringByValue(1, value, hostText) == kResultTrue);
    std::string narrowed;
    for (int i = 0; i < 128 && hostText[i] != 0; ++i)
        narrowed += static_cast<char>(hostText[i]);
    require(narrowed == text);
    return 0;
}
