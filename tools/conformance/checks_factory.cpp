// Checklist rows 6.1: module, factory and classes (F1-F5, F8, F9).
#include "exports.h"
#include "harness.h"
#include "host_objects.h"
#include "module.h"

#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstmidilearn.h"
#include "pluginterfaces/vst/ivstnoteexpression.h"
#include "pluginterfaces/vst/ivstparameterfunctionname.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

using namespace Steinberg;
using namespace zel::conformance;

namespace {

/// The 32-character form of a class id (the four words in hex), from its 16 bytes in this
/// platform's layout.
std::string cidText(const char* tuid)
{
    const auto* b = reinterpret_cast<const unsigned char*>(tuid);
    unsigned char words[16];
#if defined(_WIN32)
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#else
    const int order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
    for (int i = 0; i < 16; ++i)
        words[i] = b[order[i]];
    std::string text;
    char hex[3];
    for (unsigned char w : words) {
        std::snprintf(hex, sizeof hex, "%02X", w);
        text += hex;
    }
    return text;
}

std::string narrow(const char16* text, std::size_t capacity)
{
    std::string s;
    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i)
        s += text[i] < 128 ? static_cast<char>(text[i]) : '?';
    return s;
}

template <typename T>
void fill(T& value, unsigned char pattern)
{
    std::memset(static_cast<void*>(&value), pattern, sizeof value);
}

template <typename T>
bool same(const T& a, const T& b)
{
    return std::memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof a) == 0;
}

template <typename T>
bool allBytes(const T& value, unsigned char pattern)
{
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    for (std::size_t i = 0; i < sizeof value; ++i)
        if (p[i] != pattern)
            return false;
    return true;
}

/// Major and minor from a version text such as "VST 3.8.1" (leading non-digits skipped).
std::pair<int, int> parseSdkVersion(const char* text)
{
    while (*text != 0 && (*text < '0' || *text > '9'))
        ++text;
    int major = 0, minor = 0;
    std::sscanf(text, "%d.%d", &major, &minor);
    return {major, minor};
}

} // namespace

VEXLO_CHECK(100, "F2", "entry points, counting and 20 load/unload cycles")
{
    const std::string path = libraryPathInBundle(check.bundlePath());
    const auto names = exportedNames(path);
    if (EXPECT(names.has_value(), "export table of ", path, " unreadable")) {
#if defined(_WIN32)
        const std::vector<std::string> wanted = {"ExitDll", "GetPluginFactory", "InitDll"};
#else
        const std::vector<std::string> wanted = {"GetPluginFactory", "ModuleEntry", "ModuleExit"};
#endif
        std::string got;
        for (const auto& n : *names)
            got += n + " ";
        EXPECT(*names == wanted, "exports exactly the three entry points; got ", got);
    }
    for (int cycle = 0; cycle < 20; ++cycle) {
        Library library;
        std::string error;
        if (!EXPECT(library.open(path, error), "cycle ", cycle, ": ", error))
            return;
        EXPECT(library.enter(), "cycle ", cycle, ": entry returned false");
        IPluginFactory* factory = library.factory();
        if (EXPECT(factory != nullptr, "cycle ", cycle, ": no factory")) {
            EXPECT(factory->countClasses() == 1, "cycle ", cycle);
            EXPECT(factory->release() == 0, "cycle ", cycle, ": the caller held the only reference");
        }
        EXPECT(library.exit(), "cycle ", cycle, ": exit returned false");
    }
    Library library;
    std::string error;
    if (!EXPECT(library.open(path, error), error))
        return;
    EXPECT(library.enter() && library.enter(), "entry twice");
    EXPECT(library.exit(), "first of two exits");
    EXPECT(library.exit(), "second of two exits (the exit hook)");
    EXPECT(!library.exit(), "an exit without a matching entry returns false");
    EXPECT(library.enter(), "entry after the unmatched exit");
    IPluginFactory* factory = library.factory();
    if (EXPECT(factory != nullptr, "factory after an unmatched exit"))
        factory->release();
}

VEXLO_CHECK(110, "F1", "bundle layout and moduleinfo.json agree with the factory")
{
    namespace fs = std::filesystem;
    const fs::path bundle(check.bundlePath());
    EXPECT(fs::is_directory(bundle), "bundle folder");
    EXPECT(bundle.filename().string() == "ZEL Vexlo.vst3", "bundle name ", bundle.filename().string());
    EXPECT(fs::is_regular_file(libraryPathInBundle(check.bundlePath())), "library in Contents/", architectureFolder());
    const fs::path info = bundle / "Contents" / "Resources" / "moduleinfo.json";
    std::ifstream in(info);
    if (!EXPECT(in.good(), "moduleinfo.json present"))
        return;
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        EXPECT(false, "moduleinfo.json parses: ", e.what());
        return;
    }
    IPluginFactory* factory = check.module().factory();
    if (!EXPECT(factory != nullptr, check.module().error()))
        return;
    PFactoryInfo factoryInfo;
    factory->getFactoryInfo(&factoryInfo);
    IPluginFactory2* factory2 = nullptr;
    if (!EXPECT(factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)) == kResultOk,
                "IPluginFactory2"))
        return;
    PClassInfo2 classInfo;
    factory2->getClassInfo2(0, &classInfo);
    factory2->release();

    const std::set<std::string> topKeys = {"Name", "Version", "Factory Info", "Compatibility", "Classes"};
    for (const auto& item : json.items())
        EXPECT(topKeys.count(item.key()) == 1, "unknown top-level key ", item.key());
    EXPECT(json.value("Name", "") == "ZEL Vexlo", "Name");
    EXPECT(json.value("Version", "") == classInfo.version, "Version");
    const auto& fi = json["Factory Info"];
    EXPECT(fi.is_object() && fi.value("Vendor", "") == factoryInfo.vendor, "Factory Info.Vendor");
    EXPECT(fi.is_object() && fi.value("URL", "") == factoryInfo.url, "Factory Info.URL");
    EXPECT(fi.is_object() && fi.contains("E-Mail") && fi["E-Mail"] == factoryInfo.email, "Factory Info.E-Mail");
    EXPECT(fi.is_object() && fi.contains("Flags") && fi["Flags"].value("Unicode", false) == true, "Flags.Unicode");
    const auto& classes = json["Classes"];
    if (!EXPECT(classes.is_array() && classes.size() == 1, "exactly one class"))
        return;
    const auto& c = classes[0];
    const std::set<std::string> classKeys = {"CID",        "Category",    "Name",        "Vendor",         "Version",
                                             "SDKVersion", "Class Flags", "Cardinality", "Sub Categories", "Snapshots"};
    for (const auto& item : c.items())
        EXPECT(classKeys.count(item.key()) == 1, "unknown class key ", item.key());
    EXPECT(c.value("CID", "") == cidText(classInfo.cid), "CID ", c.value("CID", ""), " vs ", cidText(classInfo.cid));
    EXPECT(c.value("Category", "") == classInfo.category, "Category");
    EXPECT(c.value("Name", "") == classInfo.name, "Name");
    const std::string vendor = classInfo.vendor[0] != 0 ? classInfo.vendor : factoryInfo.vendor;
    EXPECT(c.value("Vendor", "") == vendor, "Vendor");
    EXPECT(c.value("Version", "") == classInfo.version, "Version");
    EXPECT(c.value("SDKVersion", "") == classInfo.sdkVersion, "SDKVersion");
    EXPECT(c.value("Class Flags", -1) == static_cast<int>(classInfo.classFlags), "Class Flags");
    EXPECT(c.value("Cardinality", -1) == classInfo.cardinality, "Cardinality");
    std::string joined;
    for (const auto& s : c.value("Sub Categories", nlohmann::json::array())) {
        if (!joined.empty())
            joined += '|';
        joined += s.get<std::string>();
    }
    EXPECT(joined == classInfo.subCategories, "Sub Categories ", joined);
}

VEXLO_CHECK(120, "F3", "factory and class records")
{
    IPluginFactory* factory = check.module().factory();
    if (!EXPECT(factory != nullptr, check.module().error()))
        return;
    PFactoryInfo f1, f2;
    fill(f1, 0xA5);
    fill(f2, 0x5A);
    EXPECT(factory->getFactoryInfo(&f1) == kResultOk && factory->getFactoryInfo(&f2) == kResultOk, "getFactoryInfo");
    EXPECT(same(f1, f2), "factory record identical whatever the prefill (no unwritten bytes)");
    EXPECT(std::strcmp(f1.vendor, "Brindlewick") == 0, "vendor ", f1.vendor);
    EXPECT(std::strncmp(f1.url, "https://", 8) == 0, "a secure vendor address: ", f1.url);
    EXPECT(f1.email[0] == 0, "e-mail empty");
    EXPECT(f1.flags == PFactoryInfo::kUnicode, "flags ", f1.flags);
    EXPECT(factory->countClasses() == 1, "exactly one class");

    IPluginFactory3* factory3 = nullptr;
    if (!EXPECT(factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)) == kResultOk,
                "IPluginFactory3"))
        return;
    PClassInfo a1, a2;
    PClassInfo2 b1, b2;
    PClassInfoW w1, w2;
    fill(a1, 0xA5), fill(a2, 0x5A), fill(b1, 0xA5), fill(b2, 0x5A), fill(w1, 0xA5), fill(w2, 0x5A);
    EXPECT(factory3->getClassInfo(0, &a1) == kResultOk && factory3->getClassInfo(0, &a2) == kResultOk, "getClassInfo");
    EXPECT(factory3->getClassInfo2(0, &b1) == kResultOk && factory3->getClassInfo2(0, &b2) == kResultOk,
           "getClassInfo2");
    EXPECT(factory3->getClassInfoUnicode(0, &w1) == kResultOk && factory3->getClassInfoUnicode(0, &w2) == kResultOk,
           "getClassInfoUnicode");
    EXPECT(same(a1, a2) && same(b1, b2) && same(w1, w2), "records identical whatever the prefill");
    EXPECT(std::memcmp(&a1, &b1, sizeof a1) == 0, "the version 1 record is the head of the version 2 record");
    EXPECT(a1.cardinality == PClassInfo::kManyInstances, "cardinality");
    EXPECT(std::strcmp(b1.category, "Audio Module Class") == 0, "category ", b1.category);
    EXPECT(std::strcmp(b1.name, "ZEL Vexlo") == 0, "name ", b1.name);
    EXPECT(b1.classFlags == 0, "class flags");
    EXPECT(std::strcmp(b1.subCategories, "Fx|Dynamics") == 0, "sub-categories ", b1.subCategories);
    EXPECT(b1.vendor[0] == 0, "class vendor empty (hosts use the factory vendor)");
    EXPECT(std::strcmp(b1.version, "2.0.0") == 0, "version ", b1.version);
    EXPECT(std::strcmp(b1.sdkVersion, "VST 3.8.1") == 0, "SDK version ", b1.sdkVersion);
    const auto [major, minor] = parseSdkVersion(b1.sdkVersion);
    EXPECT(major > 3 || (major == 3 && minor >= 7), "SDK version 3.7 or later");
    std::set<std::string> parts;
    std::string part;
    bool duplicate = false;
    for (const char* p = b1.subCategories;; ++p) {
        if (*p == '|' || *p == 0) {
            duplicate = duplicate || !parts.insert(part).second;
            part.clear();
            if (*p == 0)
                break;
        } else {
            part += *p;
        }
    }
    EXPECT(!duplicate && (parts.count("Fx") == 1 || parts.count("Instrument") == 1), "sub-categories with a main one");
    EXPECT(std::memcmp(w1.cid, b1.cid, 16) == 0 && w1.cardinality == b1.cardinality &&
               std::strcmp(w1.category, b1.category) == 0 && std::strcmp(w1.subCategories, b1.subCategories) == 0 &&
               narrow(w1.name, 64) == b1.name && narrow(w1.vendor, 64) == b1.vendor &&
               narrow(w1.version, 64) == b1.version && narrow(w1.sdkVersion, 64) == b1.sdkVersion &&
               w1.classFlags == b1.classFlags,
           "ASCII and Unicode records agree");
    for (int32 bad : {-1, 1, 1 << 30}) {
        fill(a1, 0xA5), fill(b1, 0xA5), fill(w1, 0xA5);
        EXPECT(factory3->getClassInfo(bad, &a1) != kResultOk && allBytes(a1, 0xA5), "getClassInfo(", bad, ")");
        EXPECT(factory3->getClassInfo2(bad, &b1) != kResultOk && allBytes(b1, 0xA5), "getClassInfo2(", bad, ")");
        EXPECT(factory3->getClassInfoUnicode(bad, &w1) != kResultOk && allBytes(w1, 0xA5), "getClassInfoUnicode(", bad,
               ")");
    }
    EXPECT(factory3->getClassInfo(0, nullptr) != kResultOk, "null record");
    EXPECT(factory->getFactoryInfo(nullptr) != kResultOk, "null factory record");
    factory3->release();
}

VEXLO_CHECK(130, "F4", "createInstance with good and bad ids")
{
    IPluginFactory* factory = check.module().factory();
    if (!EXPECT(factory != nullptr, check.module().error()))
        return;
    const std::string cid = classIdOf(factory);
    FUnknown* identities[3] = {};
    const FIDString interfaces[3] = {Vst::IComponent::iid, Vst::IAudioProcessor::iid, Vst::IEditController::iid};
    for (int i = 0; i < 3; ++i) {
        void* obj = nullptr;
        if (!EXPECT(factory->createInstance(cid.data(), interfaces[i], &obj) == kResultOk && obj != nullptr, "face ",
                    i))
            continue;
        auto* unknown = static_cast<FUnknown*>(obj);
        FUnknown* identity = nullptr;
        EXPECT(unknown->queryInterface(FUnknown::iid, reinterpret_cast<void**>(&identity)) == kResultOk, "FUnknown");
        identities[i] = identity;
        EXPECT(unknown->queryInterface(Vst::IComponent::iid, &obj) == kResultOk, "component from face ", i);
        static_cast<FUnknown*>(obj)->release();
        EXPECT(unknown->queryInterface(Vst::IEditController::iid, &obj) == kResultOk, "controller from face ", i);
        static_cast<FUnknown*>(obj)->release();
        identity->release();
        EXPECT(unknown->release() == 0, "face ", i, ": the caller held the only reference");
    }
    (void)identities; // separate instances: identity is checked per instance above

    std::string changed = cid;
    changed[7] = static_cast<char>(changed[7] ^ 0x10);
    const std::string zero(16, '\0');
    const char unknownIid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Bad {
        const char* what;
        const char* cid;
        const char* iid;
    };
    const Bad bad[] = {{"one byte changed", changed.data(), Vst::IComponent::iid},
                       {"all-zero id", zero.data(), Vst::IComponent::iid},
                       {"unknown interface", cid.data(), unknownIid},
                       {"factory interface", cid.data(), IPluginFactory::iid}};
    for (const Bad& b : bad) {
        void* obj = reinterpret_cast<void*>(&changed);
        EXPECT(factory->createInstance(b.cid, b.iid, &obj) != kResultOk, b.what);
        EXPECT(obj == nullptr, b.what, ": output set to null");
    }
    EXPECT(factory->createInstance(cid.data(), Vst::IComponent::iid, nullptr) != kResultOk, "null output pointer");
}

VEXLO_CHECK(140, "F5", "queryInterface matrix, reference counts and the connection point")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.create(check.module().factory(), error), error))
        return;
    struct Face {
        const char* name;
        FIDString iid;
    };
    const Face present[] = {{"IComponent", Vst::IComponent::iid},
                            {"IAudioProcessor", Vst::IAudioProcessor::iid},
                            {"IProcessContextRequirements", Vst::IProcessContextRequirements::iid},
                            {"IEditController", Vst::IEditController::iid},
                            {"IEditController2", Vst::IEditController2::iid},
                            {"IUnitInfo", Vst::IUnitInfo::iid},
                            {"IConnectionPoint", Vst::IConnectionPoint::iid},
                            {"IPluginBase", IPluginBase::iid},
                            {"FUnknown", FUnknown::iid}};
    const Face absent[] = {{"IMidiMapping", Vst::IMidiMapping::iid},
                           {"IMidiLearn", Vst::IMidiLearn::iid},
                           {"INoteExpressionController", Vst::INoteExpressionController::iid},
                           {"IKeyswitchController", Vst::IKeyswitchController::iid},
                           {"IParameterFunctionName", Vst::IParameterFunctionName::iid}};
    FUnknown* identity = nullptr;
    fx.component->queryInterface(FUnknown::iid, reinterpret_cast<void**>(&identity));
    for (const Face& from : present) {
        FUnknown* source = nullptr;
        if (!EXPECT(fx.component->queryInterface(from.iid, reinterpret_cast<void**>(&source)) == kResultOk, from.name))
            continue;
        for (const Face& to : present) {
            void* obj = nullptr;
            if (EXPECT(source->queryInterface(to.iid, &obj) == kResultOk && obj != nullptr, from.name, " -> ",
                       to.name)) {
                if (std::strcmp(to.name, "FUnknown") == 0)
                    EXPECT(obj == identity, from.name, " -> FUnknown is the one identity");
                static_cast<FUnknown*>(obj)->release();
            }
        }
        for (const Face& to : absent) {
            void* obj = reinterpret_cast<void*>(&identity);
            EXPECT(source->queryInterface(to.iid, &obj) == kNoInterface && obj == nullptr, from.name, " -> ", to.name);
        }
        source->release();
    }
    identity->release();
    // We hold three references (component, processor, controller): add one and drop it again.
    EXPECT(fx.component->addRef() == 4, "reference count after the matrix");
    EXPECT(fx.component->release() == 3, "reference count balanced");

    // Decided: the connection point is answered, and a host may connect processor and controller
    // although they are one object. Connected to itself, the object holds no reference to itself.
    Vst::IConnectionPoint* point = nullptr;
    if (EXPECT(fx.component->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&point)) == kResultOk,
               "IConnectionPoint")) {
        EXPECT(point->connect(point) == kResultOk && point->connect(point) == kResultOk,
               "connect to itself, processor to controller and back");
        EXPECT(fx.component->addRef() == 5 && fx.component->release() == 4,
               "connected to itself: no reference of its own (the host holds four)");
        EXPECT(point->connect(point) == kResultFalse, "a third connect is refused");
        EXPECT(point->disconnect(point) == kResultOk && point->disconnect(point) == kResultOk, "disconnect both");
        EXPECT(point->disconnect(point) == kResultFalse, "a third disconnect is refused");
        EXPECT(point->connect(nullptr) == kInvalidArgument, "connect to null");
        EXPECT(point->connect(point) == kResultOk, "connect again, left connected for the release");
        point->release();
    }
}

VEXLO_CHECK(150, "F8", "lifecycle abuse")
{
    IPluginFactory* factory = check.module().factory();
    if (!EXPECT(factory != nullptr, check.module().error()))
        return;
    std::string error;
    {
        EffectInstance fx; // released without initialize
        EXPECT(fx.create(factory, error), error);
    }
    {
        EffectInstance fx; // initialize, terminate, release
        EXPECT(fx.createInitialized(factory, error), error);
    }
    EffectInstance fx;
    if (!EXPECT(fx.createInitialized(factory, error), error))
        return;
    EXPECT(fx.component->initialize(fx.host) != kResultOk, "a second initialize is refused");
    EXPECT(fx.component->initialize(nullptr) != kResultOk, "a second initialize without context is refused");
    EXPECT(fx.component->getBusCount(Vst::kAudio, Vst::kInput) == 1, "one input bus after two initializes");
    EXPECT(fx.component->getBusCount(Vst::kAudio, Vst::kOutput) == 1, "one output bus after two initializes");
    EXPECT(fx.controller->getParameterCount() == 2, "two parameters after two initializes");
    EXPECT(fx.component->terminate() == kResultOk, "terminate");
    EXPECT(fx.component->terminate() == kResultOk, "terminate twice");
    Vst::BusInfo bus{};
    EXPECT(fx.component->getBusCount(Vst::kAudio, Vst::kInput) == 0, "no buses after terminate");
    EXPECT(fx.component->getBusInfo(Vst::kAudio, Vst::kInput, 0, bus) != kResultOk, "bus info after terminate");
    EXPECT(fx.controller->getParameterCount() == 0, "no parameters after terminate");
    Vst::ParameterInfo info{};
    EXPECT(fx.controller->getParameterInfo(0, info) != kResultOk, "parameter info after terminate");
    EXPECT(fx.controller->setParamNormalized(1, 0.3) != kResultOk, "setParamNormalized after terminate");
    Vst::ProcessData data{};
    data.numSamples = 0;
    const tresult processed = fx.processor->process(data);
    EXPECT(processed == kResultOk || processed == kNotInitialized || processed == kNotImplemented,
           "a parameter-only process call after terminate: ", processed);
    EXPECT(fx.component->initialize(fx.host) == kResultOk, "initialize after terminate");
    EXPECT(fx.component->getBusCount(Vst::kAudio, Vst::kInput) == 1 && fx.controller->getParameterCount() == 2,
           "rebuilt once");
}

VEXLO_CHECK(160, "F9", "controller class id, I/O mode and routing")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    TUID id;
    std::memset(id, 0x5A, sizeof id);
    EXPECT(fx.component->getControllerClassId(id) == kNotImplemented, "getControllerClassId");
    EXPECT(fx.component->setIoMode(Vst::kSimple) == kNotImplemented, "setIoMode");
    Vst::RoutingInfo in{}, out{};
    EXPECT(fx.component->getRoutingInfo(in, out) == kNotImplemented, "getRoutingInfo");
    Vst::IProcessContextRequirements* requirements = nullptr;
    if (EXPECT(fx.component->queryInterface(Vst::IProcessContextRequirements::iid,
                                            reinterpret_cast<void**>(&requirements)) == kResultOk,
               "process-context requirements")) {
        EXPECT(requirements->getProcessContextRequirements() == 0, "asks for no process-context fields");
        requirements->release();
    }
    Vst::IEditController* controller = nullptr;
    EXPECT(fx.component->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller)) == kResultOk,
           "the component answers the controller interface (single component)");
    if (controller != nullptr)
        controller->release();
}

VEXLO_CHECK(145, "F6", "the factory takes a host context, with or without a working run loop")
{
    IPluginFactory* factory = check.module().factory();
    IPluginFactory3* factory3 = nullptr;
    if (!EXPECT(factory != nullptr &&
                    factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)) == kResultOk,
                "IPluginFactory3"))
        return;
    // Our host application answers no run loop (as the SDK validator's "not implemented" one).
    auto* host = new HostApplication();
    const tresult withContext = factory3->setHostContext(static_cast<Vst::IHostApplication*>(host));
    EXPECT(withContext == kResultOk || withContext == kNotImplemented, "setHostContext: ", withContext);
    const tresult withNull = factory3->setHostContext(nullptr);
    EXPECT(withNull == kResultOk || withNull == kNotImplemented, "setHostContext(null): ", withNull);
    EffectInstance fx;
    std::string error;
    EXPECT(fx.createInitialized(factory, error), "an instance after setHostContext: ", error);
    factory3->release();
    host->release();
}
