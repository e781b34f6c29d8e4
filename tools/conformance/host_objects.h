#pragma once
// Host-side objects the suite hands to the plug-in: the host application, state streams with
// fault injection, and an effect instance wrapper.

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Host objects implement VST 3 interfaces, which have no virtual destructor by ABI rule; they are
// destroyed through release() on the most-derived class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace zel::conformance {

/// Reference counting shared by the host objects (they start at 1, like the plug-in's).
class RefCounted {
public:
    Steinberg::uint32 addReference() { return count_.fetch_add(1) + 1; }
    Steinberg::uint32 releaseReference()
    {
        const Steinberg::uint32 left = count_.fetch_sub(1) - 1;
        if (left == 0)
            destroy();
        return left;
    }
    Steinberg::uint32 references() const { return count_.load(); }

protected:
    virtual ~RefCounted() = default;
    virtual void
    destroy(); // out of line: deleting through this base is right, but inlined it confuses GCC's heap analysis

private:
    std::atomic<Steinberg::uint32> count_{1};
};

class HostApplication final : public Steinberg::Vst::IHostApplication, public RefCounted {
public:
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addReference(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseReference(); }
};

/// A component handler (with its second interface) that records every call and its thread.
class ComponentHandler final : public Steinberg::Vst::IComponentHandler,
                               public Steinberg::Vst::IComponentHandler2,
                               public RefCounted {
public:
    struct Call {
        std::string what;
        Steinberg::Vst::ParamID id;
        double value;
        std::thread::id thread;
    };
    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return recorded_;
    }

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override { return note("beginEdit", id, 0); }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue v) override
    {
        return note("performEdit", id, v);
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override { return note("endEdit", id, 0); }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override
    {
        return note("restartComponent", 0, flags);
    }
    Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool state) override { return note("setDirty", 0, state); }
    Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString) override
    {
        return note("requestOpenEditor", 0, 0);
    }
    Steinberg::tresult PLUGIN_API startGroupEdit() override { return note("startGroupEdit", 0, 0); }
    Steinberg::tresult PLUGIN_API finishGroupEdit() override { return note("finishGroupEdit", 0, 0); }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addReference(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseReference(); }

private:
    Steinberg::tresult note(const char* what, Steinberg::Vst::ParamID id, double value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        recorded_.push_back({what, id, value, std::this_thread::get_id()});
        return Steinberg::kResultOk;
    }
    mutable std::mutex mutex_;
    std::vector<Call> recorded_;
};

/// An in-memory stream with one read/write position, and switches for the ways real streams
/// misbehave: at most `maxBytesPerCall` bytes per read (with success), a read or write that fails
/// with an error at call number `failAtCall` (1-based), short writes.
class TestStream final : public Steinberg::IBStream, public RefCounted {
public:
    TestStream() = default;
    explicit TestStream(std::vector<unsigned char> bytes) : data(std::move(bytes)) {}

    std::vector<unsigned char> data;
    std::int64_t position = 0;
    std::int32_t maxBytesPerCall = 0; ///< 0: unlimited
    int failAtCall = 0;               ///< 0: never
    bool shortWrites = false;         ///< every write stores one byte less than asked
    int calls = 0;

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes,
                                       Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addReference(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseReference(); }
};

/// A bounded read-only view of `length` bytes at `offset` in another stream (how the SDK's preset
/// reader hands out a chunk): reads stop at the end of the view.
class BoundedStream final : public Steinberg::IBStream, public RefCounted {
public:
    BoundedStream(TestStream& source, std::int64_t offset, std::int64_t length)
        : inner_(source), start_(offset), size_(length)
    {}
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes,
                                       Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write(void*, Steinberg::int32, Steinberg::int32*) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addReference(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseReference(); }

private:
    TestStream& inner_;
    std::int64_t start_;
    std::int64_t size_;
    std::int64_t position_ = 0;
};

/// One instance of the plug-in's class with its three faces. The destructor terminates (when it
/// initialised) and releases every reference it holds.
class EffectInstance {
public:
    EffectInstance() = default;
    ~EffectInstance();
    EffectInstance(const EffectInstance&) = delete;
    EffectInstance& operator=(const EffectInstance&) = delete;

    /// Creates the class at index 0 of the factory and queries processor and controller.
    bool create(Steinberg::IPluginFactory* factory, std::string& error);
    /// create + initialize with a host application.
    bool createInitialized(Steinberg::IPluginFactory* factory, std::string& error);
    void terminateAndRelease();

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    HostApplication* host = nullptr;
    bool initialized = false;
};

/// The plug-in's 20-byte state stream ("ZEB1", version, bypass, amount; little-endian); without
/// the amount for the 12-byte form of version 1.
std::vector<unsigned char> stateBytes(std::uint32_t version, std::uint32_t bypass, double amount,
                                      bool withAmount = true);

/// The class id of the factory's class 0 (all zero when there is none).
std::string classIdOf(Steinberg::IPluginFactory* factory);

} // namespace zel::conformance

#pragma GCC diagnostic pop
