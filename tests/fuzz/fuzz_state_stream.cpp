// libFuzzer target: the 20-byte state stream as a host loads it. A refused stream changes nothing
// (values, change counters, parameter objects); an accepted one is saved back as exactly what was
// accepted (version 1 comes back as version 2 with the amount 0.5), and that save loads again.
//
// Input: one mode byte, then the stream's bytes.
//   bits 0-2  bytes the stream delivers per read call (0: as many as asked)
//   bit 3     load through the controller's setComponentState instead of the component's setState
//   bit 4     an effect that was never initialised (no parameter objects)
//   bit 5     the stream answers kResultFalse instead of kResultOk while it delivers bytes
//   bits 6-7  the stream fails (kInternalError, nothing delivered) from this read call on (0: never)

#include "fuzz_support.h"

#include "plugin/effect.h"
#include "tests/plugin/host_doubles.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/common/memorystream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

using zel::fuzz::require;
using zel::oneknob::testing::ScriptedStream;

zel::oneknob::Effect* makeEffect(bool initialise)
{
    FUnknown* created = zel::oneknob::Effect::create(nullptr);
    if (created == nullptr)
        std::abort();
    auto* component = static_cast<IComponent*>(created);
    if (initialise && component->initialize(nullptr) != kResultOk)
        std::abort();
    return static_cast<zel::oneknob::Effect*>(component);
}

struct Observed {
    std::uint64_t bypassWord;
    double amount;
    std::uint64_t amountChanges;
    std::uint64_t bypassChanges;
    double amountObject;
    double bypassObject;
};

Observed observe(zel::oneknob::Effect& effect)
{
    const auto snapshot = effect.parameterSnapshot();
    Parameter* amount = effect.getParameterObject(1);
    Parameter* bypass = effect.getParameterObject(0);
    return {snapshot.bypassWord,
            snapshot.amount,
            effect.amountChanges(),
            effect.bypassChanges(),
            amount != nullptr ? amount->getNormalized() : -1.0,
            bypass != nullptr ? bypass->getNormalized() : -1.0};
}

std::uint32_t littleEndian32(const unsigned char* b)
{
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static zel::oneknob::Effect* initialised = makeEffect(true);
    static zel::oneknob::Effect* bare = makeEffect(false);

    zel::fuzz::FuzzInput input(data, size);
    const std::uint8_t mode = input.byte();
    zel::oneknob::Effect& effect = (mode & 0x10u) != 0 ? *bare : *initialised;
    auto* component = static_cast<IComponent*>(&effect);
    auto* controller = static_cast<IEditController*>(&effect);

    // A known state that every refused load must leave alone.
    controller->setParamNormalized(1, 0.375);
    controller->setParamNormalized(0, 1.0);
    const Observed before = observe(effect);

    ScriptedStream stream;
    std::size_t length = 0;
    const std::uint8_t* body = input.rest(length);
    if (length > 0)
        stream.bytes.assign(body, body + length);
    stream.perCall = mode & 0x07;
    stream.answer = (mode & 0x20u) != 0 ? kResultFalse : kResultOk;
    stream.failFromCall = mode >> 6;
    const tresult loaded = (mode & 0x08u) != 0 ? controller->setComponentState(&stream) : component->setState(&stream);
    const Observed after = observe(effect);

    if (loaded != kResultOk) {
        require(loaded == kResultFalse);
        require(std::memcmp(&before, &after, sizeof before) == 0);
        return 0;
    }

    // Accepted: exactly one version 1 or version 2 stream, read to its end.
    require(length == 12 || length == 20);
    require(std::memcmp(body, "ZEB1", 4) == 0);
    const std::uint32_t version = littleEndian32(body + 4);
    const std::uint32_t bypass = littleEndian32(body + 8);
    require((version == 1 && length == 12) || (version == 2 && length == 20));
    require(bypass <= 1);
    double amount = 0.5;
    if (version == 2)
        std::memcpy(&amount, body + 12, sizeof amount);
    require(amount >= 0.0 && amount <= 1.0);
    require(after.amount == amount && (after.bypassWord & 1u) == bypass);
    require(after.amountChanges == before.amountChanges + 1 && after.bypassChanges == before.bypassChanges + 1);
    if ((mode & 0x10u) == 0)
        require(after.amountObject == amount && after.bypassObject == static_cast<double>(bypass));

    // Saved back: the accepted values as a version 2 stream, bit for bit.
    MemoryStream saved;
    require(component->getState(&saved) == kResultOk);
    require(saved.getSize() == 20);
    unsigned char expected[20];
    std::memcpy(expected, body, 12);
    expected[4] = 2;
    std::memcpy(expected + 12, &amount, sizeof amount);
    require(std::memcmp(saved.getData(), expected, 20) == 0);
    // And that save loads again.
    saved.seek(0, IBStream::kIBSeekSet, nullptr);
    require(component->setState(&saved) == kResultOk);
    require(effect.parameterSnapshot().amount == amount);
    return 0;
}
