#pragma once
// The instruction set a file is built for, as a namespace name. Kernel templates and inline
// helpers that are built once per instruction set live in `inline namespace VEXLO_SIMD_ISA`, so
// that the AVX2 build of a helper has another name than the baseline build: otherwise the linker
// would keep one copy of each inline function for the whole program, and could hand the AVX2 one
// to baseline code (a crash on processors without AVX2) or the baseline one to the AVX2 path.

#if defined(__AVX2__)
#define VEXLO_SIMD_ISA avx2
#elif defined(__AVX__)
#define VEXLO_SIMD_ISA avx
#else
#define VEXLO_SIMD_ISA baseline
#endif
