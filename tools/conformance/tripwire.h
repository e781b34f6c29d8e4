#pragma once
// The real-time tripwire: while armed on the calling thread, every allocation, free, lock, wait,
// sleep, file or console call, mapping, thread creation, library load and exception thrown on that
// thread is counted. Armed around every process call (and audio-thread setProcessing) of the suite.
//
// Linux builds without sanitizers replace the C allocation functions and interpose the lock and
// system-call entry points (the host is linked with exported symbols, so the plug-in's calls bind
// to ours). Elsewhere (Windows, sanitizer builds, where the runtime owns these functions) the
// tripwire is not available and counts nothing; the suite says so in its notes.

#include <cstdint>
#include <string>

namespace zel::conformance::tripwire {

bool available() noexcept;
void arm() noexcept;
/// Disarms and returns the number of events since arm() on this thread.
std::uint64_t disarm() noexcept;
/// The names of the first events recorded since the last arm() (for the failure message).
std::string lastEvents();

} // namespace zel::conformance::tripwire
