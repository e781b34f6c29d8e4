#pragma once
// VEXLO_NONBLOCKING marks a function of the audio path: it never waits, allocates, makes a system
// call or throws. With clang the mark is the `nonblocking` function effect, which the rtsan preset's
// RealtimeSanitizer checks at run time (any allocation, lock, system call or throw inside such a
// call, directly or in anything it calls, stops the program with a report). Other compilers (GCC,
// mingw-w64) do not know the attribute, and there the mark is empty.
//
// It follows the declarator, after noexcept and before override:
//   void process(...) noexcept VEXLO_NONBLOCKING;
//   tresult PLUGIN_API process(ProcessData& data) VEXLO_NONBLOCKING override;

#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define VEXLO_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef VEXLO_NONBLOCKING
#define VEXLO_NONBLOCKING
#endif
