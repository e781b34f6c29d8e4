#pragma once
// A freshly created and initialised Effect, held through its IComponent and IEditController.
#include "plugin/effect.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::oneknob::testing {

class EffectFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Steinberg::FUnknown* created = Effect::create(nullptr);
        ASSERT_NE(created, nullptr);
        component = static_cast<Steinberg::Vst::IComponent*>(created);
        effect = static_cast<Effect*>(component);
        controller = static_cast<Steinberg::Vst::IEditController*>(effect);
        ASSERT_EQ(component->initialize(nullptr), Steinberg::kResultOk);
    }
    void TearDown() override
    {
        if (component != nullptr) {
            component->terminate();
            component->release();
        }
    }

    static std::string narrow(const Steinberg::Vst::TChar* text)
    {
        std::string s;
        for (; *text != 0; ++text)
            s += static_cast<char>(*text);
        return s;
    }

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Effect* effect = nullptr;
};

} // namespace zel::oneknob::testing
