#include "plugin/amount_parameter.h"

#include "plugin/amount_text.h"
#include "plugin/parameter_ids.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace zel::oneknob {

AmountParameter::AmountParameter()
    : RangeParameter(STR16("Vexlo"), amountParamId, STR16(""), -100.0, 100.0, 0.0, 0, ParameterInfo::kCanAutomate,
                     kRootUnitId)
{
    setPrecision(1);
}

void AmountParameter::toString(ParamValue normalized, String128 string) const
{
    const std::string text = amountToText(normalized);
    std::size_t i = 0;
    for (; i < text.size() && i < maxAmountTextLength; ++i)
        string[i] = static_cast<TChar>(text[i]);
    string[i] = 0;
}

bool AmountParameter::fromString(const TChar* string, ParamValue& normalized) const
{
    const std::optional<double> value = amountFromText(string);
    if (!value)
        return false;
    normalized = *value;
    return true;
}

} // namespace zel::oneknob
