/*
 * Finds the library inside a VST 3 bundle, loads it, runs its entry function and hands out its
 * plug-in factory, then undoes this in reverse. Library holds just the raw handle, so its callers
 * must keep the order: open, enter, factory, release, exit, close. Module keeps that order for the
 * suite, loading at the first factory() call and returning the same pointer afterwards. Outside
 * Windows, loadsInChildProcess takes the same steps in a forked child, which reports back through
 * a pipe and its exit status.
 */
#include "module.h"

#include "tripwire.h"

#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

namespace zel::conformance {

const char* architectureFolder()
{
#if defined(_WIN32)
    return "x86_64-win";
#else
    return "x86_64-linux";
#endif
}

const char* librarySuffix()
{
#if defined(_WIN32)
    return ".vst3";
#else
    return ".so";
#endif
}

// On Linux "/plugins/Gain.vst3" gives "/plugins/Gain.vst3/Contents/x86_64-linux/Gain.so". The disk
// is not consulted, so a wrong path shows itself only when the library is opened.
std::string libraryPathInBundle(const std::string& bundlePath)
{
    const std::filesystem::path bundle(bundlePath);
    std::string stem = bundle.filename().string();
    // A path ending in a slash has an empty filename(); its parent_path() is the same folder
    // without the slash.
    if (stem.empty())
        stem = bundle.parent_path().filename().string();
    const std::string suffix = ".vst3";
    if (stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.resize(stem.size() - suffix.size());
    return (bundle / "Contents" / architectureFolder() / (stem + librarySuffix())).string();
}

bool Library::open(const std::string& path, std::string& error)
{
    // Overwriting the handle of a library opened earlier would leak it.
    close();
#if defined(_WIN32)
    const std::wstring wide = std::filesystem::path(path).wstring();
    handle_ = reinterpret_cast<void*>(LoadLibraryW(wide.c_str()));
    if (handle_ == nullptr)
        error = "LoadLibraryW failed with error " + std::to_string(GetLastError()) + " for " + path;
    else
        tripwire::instrumentModule(handle_);
#else
    // With RTLD_NOW an unresolved function fails here, with a message from dlerror(), and not at
    // its first call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* message = dlerror();
        error = message != nullptr ? message : "dlopen failed";
    }
#endif
    return handle_ != nullptr;
}

void Library::close()
{
    if (handle_ == nullptr)
        return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    // Makes a second close(), such as the destructor's, do nothing, and symbol() return null.
    handle_ = nullptr;
}

void* Library::symbol(const char* name) const
{
    if (handle_ == nullptr)
        return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

bool Library::enter() const
{
#if defined(_WIN32)
    auto* initDll = reinterpret_cast<bool (*)()>(symbol("InitDll"));
    return initDll != nullptr && initDll();
#else
    auto* moduleEntry = reinterpret_cast<bool (*)(void*)>(symbol("ModuleEntry"));
    return moduleEntry != nullptr && moduleEntry(handle_);
#endif
}

bool Library::exit() const
{
    auto* exitFunction = reinterpret_cast<bool (*)()>(symbol(
#if defined(_WIN32)
        "ExitDll"
#else
        "ModuleExit"
#endif
        ));
    return exitFunction != nullptr && exitFunction();
}

Steinberg::IPluginFactory* Library::factory() const
{
    using GetFactory = Steinberg::IPluginFactory*(PLUGIN_API*)();
    auto* getFactory = reinterpret_cast<GetFactory>(symbol("GetPluginFactory"));
    return getFactory != nullptr ? getFactory() : nullptr;
}

#if !defined(_WIN32)
namespace {

/// One load as the suite does it: empty when it worked, else what failed.
std::string loadOnce(const std::string& bundlePath)
{
    Library library;
    std::string error;
    if (!library.open(libraryPathInBundle(bundlePath), error))
        return error.empty() ? "the library does not open" : error;
    if (!library.enter())
        return "the module's entry function is missing or returned false";
    Steinberg::IPluginFactory* factory = library.factory();
    if (factory == nullptr)
        return "GetPluginFactory is missing or returned null";
    factory->release();
    library.exit();
    return {};
}

} // namespace

bool loadsInChildProcess(const std::string& bundlePath, std::string& error)
{
    int reasons[2];
    if (::pipe(reasons) != 0) {
        error = std::string("no pipe for the loading process: ") + std::strerror(errno);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) { // the host is single-threaded here; the child leaves without running destructors
        ::close(reasons[0]);
        const std::string failure = loadOnce(bundlePath);
        // Status 3 means the reason is in the pipe, 4 that writing it failed; with nothing to
        // read, the parent reports a general message.
        if (!failure.empty() && ::write(reasons[1], failure.data(), failure.size()) < 0)
            ::_exit(4);
        ::_exit(failure.empty() ? 0 : 3);
    }
    ::close(reasons[1]);
    if (pid < 0) {
        ::close(reasons[0]);
        error = std::string("cannot start the loading process: ") + std::strerror(errno);
        return false;
    }
    // read() returns 0 only once every write end is closed, so the parent had to close its own
    // copy first. Emptying the pipe before waitpid() keeps a child with a long message from
    // blocking on a full pipe while the parent waits for it.
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(reasons[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(reasons[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        error = "loading " + libraryPathInBundle(bundlePath) + " killed the process with signal " +
                std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                "): the file is damaged or cut short";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = said.empty() ? "the loading process failed" : said;
        return false;
    }
    return true;
}
#endif

Steinberg::IPluginFactory* Module::factory()
{
    if (pluginFactory_ != nullptr)
        return pluginFactory_;
    // A failed load is remembered: later calls return null at once and the first reason stays in
    // place.
    if (!loadError_.empty())
        return nullptr;
    if (!library_.open(libraryPathInBundle(bundle_), loadError_))
        return nullptr;
    entered_ = library_.enter();
    if (!entered_) {
        loadError_ = "the module's entry function is missing or returned false";
        return nullptr;
    }
    pluginFactory_ = library_.factory();
    if (pluginFactory_ == nullptr)
        loadError_ = "GetPluginFactory is missing or returned null";
    return pluginFactory_;
}

// The factory reference and the exit function both need code in the library, so closing comes
// last. Steps the load never reached are skipped, which also lets the destructor follow an
// explicit unload().
void Module::unload()
{
    if (pluginFactory_ != nullptr)
        pluginFactory_->release();
    pluginFactory_ = nullptr;
    if (entered_)
        library_.exit();
    entered_ = false;
    library_.close();
}

} // namespace zel::conformance
