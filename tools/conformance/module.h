#pragma once
// Loading the plug-in the way a host does: the library inside the bundle, opened with immediate
// binding (dlopen RTLD_NOW | RTLD_LOCAL on Linux, LoadLibraryW on Windows), its entry function
// (ModuleEntry / InitDll), GetPluginFactory, and on the way out the exit function (ModuleExit /
// ExitDll) before the library is closed.

#include "pluginterfaces/base/ipluginbase.h"

#include <string>

namespace zel::conformance {

/// Path of the library inside a bundle for this platform.
std::string libraryPathInBundle(const std::string& bundlePath);
/// Name of the architecture folder ("x86_64-linux" or "x86_64-win") and the file suffix.
const char* architectureFolder();
const char* librarySuffix();

class Library {
public:
    Library() = default;
    ~Library() { close(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool open(const std::string& path, std::string& error);
    void close();
    void* symbol(const char* name) const;

    /// ModuleEntry(handle) on Linux, InitDll() on Windows; false when the export is missing.
    bool enter() const;
    /// ModuleExit() on Linux, ExitDll() on Windows.
    bool exit() const;
    /// GetPluginFactory(): a new reference, or null.
    Steinberg::IPluginFactory* factory() const;

private:
    void* handle_ = nullptr;
};

/// Opens the bundle's library, enters it, takes and releases the factory and exits it, in a process
/// of its own, as hosts scan plug-ins: a damaged file that crashes the loader (a library cut short
/// faults with SIGBUS when its missing pages are touched) then fails the run instead of killing
/// the host. False, with `error` saying why, when the module does not load there. Linux only:
/// Windows' image loader refuses a damaged file with an error code.
#if !defined(_WIN32)
bool loadsInChildProcess(const std::string& bundlePath, std::string& error);
#endif

/// The module as the suite uses it: opened and entered once, with one factory reference.
class Module {
public:
    explicit Module(std::string bundlePath) : bundle_(std::move(bundlePath)) {}
    ~Module() { unload(); }

    /// Opens, enters and takes the factory on first use; null (with `error`) on failure.
    Steinberg::IPluginFactory* factory();
    const std::string& error() const { return loadError_; }
    void unload();

private:
    std::string bundle_;
    Library library_;
    Steinberg::IPluginFactory* pluginFactory_ = nullptr;
    bool entered_ = false;
    std::string loadError_;
};

} // namespace zel::conformance
