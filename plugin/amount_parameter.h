#pragma once
// The amount parameter: a range parameter -100..+100 whose text is "Auto" at the centre and the
// signed plain value elsewhere (see amount_text.h). Its plain/normalised mapping is the standard
// linear one of the range parameter; only the text conversions differ.

#include "public.sdk/source/vst/vstparameters.h"

namespace zel::oneknob {

class AmountParameter : public Steinberg::Vst::RangeParameter {
public:
    /// Id 1, title "Vexlo", no units, -100..+100, default plain 0 (normalised 0.5), continuous,
    /// automatable only, root unit, display precision 1.
    AmountParameter();

    void toString(Steinberg::Vst::ParamValue normalized, Steinberg::Vst::String128 string) const override;
    bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& normalized) const override;

    OBJ_METHODS(AmountParameter, Steinberg::Vst::RangeParameter)
};

} // namespace zel::oneknob
