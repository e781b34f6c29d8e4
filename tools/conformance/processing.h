#pragma once
// Driving `process` the way hosts do, with a checker after every call.
//
// Automation lanes hold points in absolute sample time; each block receives the points that fall
// inside it as queue points at (time - block start), so the same automation plays through any
// block partition. Buffers are allocated per call with a guard zone after the block; outputs are
// prefilled with a NaN carrying a private payload, guards with a second sentinel. After every
// call the checker asserts: the expected result; every output sample below the block length
// overwritten (out of place); guard zones intact; inputs unchanged (out of place); outputs finite;
// no subnormal float output; output silence bits exactly "all samples 0.0"; tripwire count zero;
// floating-point control word unchanged.

#include "harness.h"
#include "host_objects.h"

#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <cstdint>
#include <functional>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace zel::conformance {

struct Point {
    Steinberg::int32 offset;
    double value;
};

/// A host parameter queue, with switches for malformed ones.
class ParamQueue final : public Steinberg::Vst::IParamValueQueue, public RefCounted {
public:
    ParamQueue(Steinberg::Vst::ParamID queueId, std::vector<Point> queuePoints)
        : id(queueId), points(std::move(queuePoints))
    {}
    Steinberg::Vst::ParamID id;
    std::vector<Point> points;
    bool misreportCount = false; ///< getPointCount says reportedCount instead of the truth
    Steinberg::int32 reportedCount = 0;
    bool failReads = false;

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override;
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addReference(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseReference(); }
};

/// A host parameter-change list; entries may be null.
class ParamChanges final : public Steinberg::Vst::IParameterChanges, public RefCounted {
public:
    ~ParamChanges() override;
    void add(ParamQueue* queue) { queues.push_back(queue); } ///< takes over the reference (null allowed)
    std::vector<ParamQueue*> queues;
    Steinberg::int32 reportedCount = -1;

    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addReference(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseReference(); }
};

struct Lane {
    Steinberg::Vst::ParamID id;
    std::vector<std::pair<std::int64_t, double>> points; ///< absolute sample time, value
};

enum class Placement {
    outOfPlace,
    inPlace,
    crossed,
    sharedOutput
};

struct Setup {
    double sampleRateHz = 48000.0;
    Steinberg::int32 maxBlockSamples = 1024;
    Steinberg::int32 sampleSize = Steinberg::Vst::kSample32;
    Steinberg::int32 channels = 2;
    Steinberg::int32 processMode = Steinberg::Vst::kRealtime;
};

using Signal = std::vector<std::vector<double>>; ///< [channel][sample]

/// One effect instance set up for processing, with the checker.
class Driver {
public:
    Driver(Check& check, Setup setup);
    ~Driver();

    /// create + initialize + arrangement + setupProcessing + activate buses + setActive + setProcessing.
    bool start();
    void stop(); ///< setProcessing(false), setActive(false)

    /// Processes `n` samples of `input` starting at input position `inputAt` (silence past its end),
    /// with the lanes' points inside [now, now + n). Appends the output to `output`.
    Steinberg::tresult block(const Signal& input, std::size_t inputAt, Steinberg::int32 n,
                             const std::vector<Lane>& lanes = {}, Placement placement = Placement::outOfPlace,
                             Steinberg::tresult expected = Steinberg::kResultOk);
    /// Processes a whole signal in blocks of the given sizes (cycled), with the lanes.
    void run(const Signal& input, const std::vector<Steinberg::int32>& sizes, const std::vector<Lane>& lanes = {},
             Placement placement = Placement::outOfPlace);

    /// Low-level: one process call with explicit data, armed and checked (result, tripwire, control word).
    Steinberg::tresult rawProcess(Steinberg::Vst::ProcessData& data, Steinberg::tresult expected, const char* what);

    EffectInstance fx;
    Setup setup;
    Signal output;
    std::int64_t now = 0;
    std::uint64_t inputSilenceMask = 0; ///< flags set on the input bus
    int presetIndex = 0;
    Steinberg::Vst::IParameterChanges* extraChanges = nullptr; ///< used instead of the lanes when set
    bool checkSubnormals = true;

private:
    Check& check_;
};

/// A stereo 32-bit block of `n` samples on the caller's stack, out of place and without parameter
/// changes: input copied from `input` at `inputAt`, the ProcessData pointing at it. For checks that
/// call process themselves (the Driver's checker is not involved).
template <std::size_t n>
struct StereoStackBlock {
    StereoStackBlock(const std::vector<std::vector<double>>& input, std::size_t inputAt)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = inputAt + i;
            left[i] = static_cast<float>(input[0][at]);
            right[i] = static_cast<float>(input[1][at]);
            outLeft[i] = outRight[i] = 0.0f;
        }
        in.numChannels = out.numChannels = 2;
        in.channelBuffers32 = ins;
        out.channelBuffers32 = outs;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = static_cast<Steinberg::int32>(n);
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
    }
    StereoStackBlock(const StereoStackBlock&) = delete; // the ProcessData points into this object
    StereoStackBlock& operator=(const StereoStackBlock&) = delete;

    float left[n], right[n], outLeft[n], outRight[n];
    float* ins[2] = {left, right};
    float* outs[2] = {outLeft, outRight};
    Steinberg::Vst::AudioBusBuffers in{}, out{};
    Steinberg::Vst::ProcessData data{};
};

/// Uniform noise in -1..1 from a fixed seed.
Signal noise(int channels, std::size_t length, std::uint32_t seed, double scale = 1.0);
Signal silence(int channels, std::size_t length);
/// Largest absolute difference between two signals over the first `length` samples.
double maxDifference(const Signal& a, const Signal& b, std::size_t from = 0, std::size_t length = SIZE_MAX);
bool identical(const Signal& a, const Signal& b);

} // namespace zel::conformance

#pragma GCC diagnostic pop
