#include "host_objects.h"

#include "pluginterfaces/base/funknown.h"

#include <algorithm>
#include <cstring>

using namespace Steinberg;

namespace zel::conformance {

void RefCounted::destroy() { delete this; }

tresult PLUGIN_API HostApplication::getName(Vst::String128 name)
{
    const char* text = "Vexlo conformance host";
    std::size_t i = 0;
    for (; text[i] != 0; ++i)
        name[i] = static_cast<Vst::TChar>(text[i]);
    name[i] = 0;
    return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance(TUID, TUID, void** obj)
{
    if (obj != nullptr)
        *obj = nullptr;
    return kResultFalse;
}

tresult PLUGIN_API HostApplication::queryInterface(const TUID interfaceId, void** obj)
{
    if (FUnknownPrivate::iidEqual(interfaceId, Vst::IHostApplication::iid) ||
        FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
        addRef();
        *obj = static_cast<Vst::IHostApplication*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API TestStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    ++calls;
    if (numBytesRead != nullptr)
        *numBytesRead = 0;
    if (failAtCall != 0 && calls >= failAtCall)
        return kInternalError;
    if (numBytes < 0 || buffer == nullptr)
        return kInvalidArgument;
    const std::int64_t available = std::max<std::int64_t>(0, static_cast<std::int64_t>(data.size()) - position);
    std::int64_t length = std::min<std::int64_t>(numBytes, available);
    if (maxBytesPerCall > 0)
        length = std::min<std::int64_t>(length, maxBytesPerCall);
    if (length > 0)
        std::memcpy(buffer, data.data() + position, static_cast<std::size_t>(length));
    position += length;
    if (numBytesRead != nullptr)
        *numBytesRead = static_cast<int32>(length);
    return kResultOk;
}

tresult PLUGIN_API TestStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    ++calls;
    if (numBytesWritten != nullptr)
        *numBytesWritten = 0;
    if (failAtCall != 0 && calls >= failAtCall)
        return kInternalError;
    if (numBytes < 0 || buffer == nullptr)
        return kInvalidArgument;
    const int32 length = shortWrites ? std::max(0, numBytes - 1) : numBytes;
    if (position + length > static_cast<std::int64_t>(data.size()))
        data.resize(static_cast<std::size_t>(position + length));
    std::memcpy(data.data() + position, buffer, static_cast<std::size_t>(length));
    position += length;
    if (numBytesWritten != nullptr)
        *numBytesWritten = length;
    return kResultOk;
}

tresult PLUGIN_API TestStream::seek(int64 pos, int32 mode, int64* result)
{
    std::int64_t target = pos;
    if (mode == IBStream::kIBSeekCur)
        target = position + pos;
    else if (mode == IBStream::kIBSeekEnd)
        target = static_cast<std::int64_t>(data.size()) + pos;
    else if (mode != IBStream::kIBSeekSet)
        return kInvalidArgument;
    if (target < 0)
        return kInvalidArgument;
    position = target;
    if (result != nullptr)
        *result = position;
    return kResultOk;
}

tresult PLUGIN_API TestStream::tell(int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;
    *pos = position;
    return kResultOk;
}

tresult PLUGIN_API TestStream::queryInterface(const TUID interfaceId, void** obj)
{
    if (FUnknownPrivate::iidEqual(interfaceId, IBStream::iid) ||
        FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IBStream*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API BoundedStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytesRead != nullptr)
        *numBytesRead = 0;
    if (numBytes < 0)
        return kInvalidArgument;
    const std::int64_t length = std::min<std::int64_t>(numBytes, std::max<std::int64_t>(0, size_ - position_));
    inner_.position = start_ + position_;
    int32 got = 0;
    const tresult result = inner_.read(buffer, static_cast<int32>(length), &got);
    position_ += got;
    if (numBytesRead != nullptr)
        *numBytesRead = got;
    return result;
}

tresult PLUGIN_API BoundedStream::seek(int64 pos, int32 mode, int64* result)
{
    std::int64_t target = pos;
    if (mode == IBStream::kIBSeekCur)
        target = position_ + pos;
    else if (mode == IBStream::kIBSeekEnd)
        target = size_ + pos;
    if (target < 0 || target > size_)
        return kInvalidArgument;
    position_ = target;
    if (result != nullptr)
        *result = position_;
    return kResultOk;
}

tresult PLUGIN_API BoundedStream::tell(int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;
    *pos = position_;
    return kResultOk;
}

tresult PLUGIN_API BoundedStream::queryInterface(const TUID interfaceId, void** obj)
{
    if (FUnknownPrivate::iidEqual(interfaceId, IBStream::iid) ||
        FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IBStream*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API ComponentHandler::queryInterface(const TUID interfaceId, void** obj)
{
    if (FUnknownPrivate::iidEqual(interfaceId, Vst::IComponentHandler::iid) ||
        FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
        addRef();
        *obj = static_cast<Vst::IComponentHandler*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(interfaceId, Vst::IComponentHandler2::iid)) {
        addRef();
        *obj = static_cast<Vst::IComponentHandler2*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

std::string classIdOf(IPluginFactory* factory)
{
    PClassInfo info;
    if (factory == nullptr || factory->getClassInfo(0, &info) != kResultOk)
        return std::string(16, '\0');
    return std::string(info.cid, sizeof info.cid);
}

EffectInstance::~EffectInstance() { terminateAndRelease(); }

bool EffectInstance::create(IPluginFactory* factory, std::string& error)
{
    if (factory == nullptr) {
        error = "no factory";
        return false;
    }
    const std::string cid = classIdOf(factory);
    void* obj = nullptr;
    if (factory->createInstance(cid.data(), Vst::IComponent::iid, &obj) != kResultOk || obj == nullptr) {
        error = "createInstance(IComponent) failed";
        return false;
    }
    component = static_cast<Vst::IComponent*>(obj);
    if (component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) != kResultOk)
        processor = nullptr;
    if (component->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller)) != kResultOk)
        controller = nullptr;
    if (processor == nullptr || controller == nullptr) {
        error = "the component does not answer IAudioProcessor and IEditController";
        return false;
    }
    return true;
}

bool EffectInstance::createInitialized(IPluginFactory* factory, std::string& error)
{
    if (!create(factory, error))
        return false;
    host = new HostApplication();
    if (component->initialize(static_cast<Vst::IHostApplication*>(host)) != kResultOk) {
        error = "initialize failed";
        return false;
    }
    initialized = true;
    return true;
}

void EffectInstance::terminateAndRelease()
{
    if (initialized && component != nullptr)
        component->terminate();
    initialized = false;
    if (controller != nullptr)
        controller->release();
    if (processor != nullptr)
        processor->release();
    if (component != nullptr)
        component->release();
    controller = nullptr;
    processor = nullptr;
    component = nullptr;
    if (host != nullptr)
        host->release();
    host = nullptr;
}

std::vector<unsigned char> stateBytes(std::uint32_t version, std::uint32_t bypass, double amount, bool withAmount)
{
    std::vector<unsigned char> b = {'Z', 'E', 'B', '1'};
    for (std::uint32_t v : {version, bypass})
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    if (withAmount) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &amount, 8);
        for (int i = 0; i < 8; ++i)
            b.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    }
    return b;
}

} // namespace zel::conformance
