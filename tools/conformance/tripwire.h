#pragma once
// The real-time tripwire: while armed on the calling thread, every allocation, free, lock, wait,
// sleep, file or console call, mapping, thread creation, library load and exception thrown on that
// thread is counted. Armed around every process call (and audio-thread setProcessing) of the suite.
//
// Linux builds without sanitizers replace the C allocation functions and interpose the lock and
// system-call entry points (the host is linked with exported symbols, so the plug-in's calls bind
// to ours). The Windows build patches the loaded plug-in's import table instead (its C runtime,
// kernel and exception entry points). Sanitizer builds, where the runtime owns these functions,
// have no tripwire; the suite says so in its notes.

#include <cstdint>
#include <string>

namespace zel::conformance::tripwire {

bool available() noexcept;
void arm() noexcept;
/// Disarms and returns the number of events since arm() on this thread.
std::uint64_t disarm() noexcept;
/// Counts one event on the calling thread when armed (used by the platform hooks).
void record(const char* name) noexcept;
/// Set by the platform code once its hooks are in place.
void markAvailable() noexcept;

/// Windows: redirects the module's imports to counting wrappers (call once after loading).
void instrumentModule(void* moduleHandle) noexcept;
/// Counts two events through the same path the plug-in's calls take (an allocation and a free),
/// so that a check can prove the tripwire is live.
void selfTest() noexcept;
/// The names of the first events recorded since the last arm() (for the failure message).
std::string lastEvents();

} // namespace zel::conformance::tripwire
