#pragma once
// Lane-by-lane helpers of the stage kernels: loads and stores, the decision shapes (smoothstep,
// clamp, max) with exactly the comparisons of their scalar forms in dsp/dsp_helpers.h and <algorithm>,
// and the square root. Every helper is a fixed sequence of IEEE operations per lane, so a lane
// gives the bits of the scalar code it replaces, in the SSE2 build (a four-lane value as two
// two-lane ones) and in the AVX2 build alike. Built once per instruction set (see dsp/simd/isa.h).

#include <cstdint>
#include <cstring>

#include "dsp/fast_math.h"
#include "dsp/simd/isa.h"

// Four-lane values stay inside the kernels' files; the calling convention warning does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zel::dsp::simd::ops {
inline namespace VEXLO_SIMD_ISA {

using fastmath::Double2;
using fastmath::Double4;
using fastmath::Int2;
using fastmath::Int4;
typedef float Float4 __attribute__((vector_size(16)));
typedef std::int32_t Int32x4 __attribute__((vector_size(16)));

/// A vector from memory of any alignment (doubles, floats, complex values).
template <class V>
inline V load(const void* p) noexcept
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
inline void store(void* p, V v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

template <class V>
inline V splat(double x) noexcept
{
    return V{} + x;
}

/// f applied to the lanes of its vector arguments: at once, or, for four-lane values in a build
/// without four-lane registers, to each two-lane half. GCC splits four-lane arithmetic into halves
/// by itself but breaks four-lane comparisons and selections into single lanes with a branch
/// each; comparisons and selections of four-lane values go through here. Lane by lane it is the
/// same operation either way.
template <class F, class... V>
inline auto lanewise(F f, V... v) noexcept
{
#if !defined(__AVX__)
    if constexpr (((sizeof(V) == 32) && ...)) {
        const auto low = f(__builtin_shufflevector(v, v, 0, 1)...);
        const auto high = f(__builtin_shufflevector(v, v, 2, 3)...);
        return __builtin_shufflevector(low, high, 0, 1, 2, 3);
    } else
#endif
        return f(v...);
}

/// mask ? a : b lane by lane, for a comparison's mask (all ones or all zeros per lane), as the
/// bits of a where the mask is set and of b elsewhere (SSE2 has no 64-bit integer comparison for
/// the general form).
template <class M, class V>
inline V select(M mask, V a, V b) noexcept
{
#if defined(__AVX__)
    // One blend by the masks' sign bits.
    if constexpr (sizeof(V) == 32)
        return __builtin_ia32_blendvpd256(b, a, fastmath::bitsAs<V>(mask));
    else
        return __builtin_ia32_blendvpd(b, a, fastmath::bitsAs<V>(mask));
#else
    return fastmath::bitsAs<V>((mask & fastmath::bitsAs<M>(a)) | (~mask & fastmath::bitsAs<M>(b)));
#endif
}

/// x with its non-finite lanes replaced by 0 (x − x is 0 exactly for finite x, NaN otherwise).
template <class V>
inline V finiteOrZero(V x) noexcept
{
    return lanewise([](auto v) noexcept { return (v - v) == 0.0 ? v : decltype(v){}; }, x);
}

/// std::clamp(u, 0, 1) lane by lane: u < 0 ? 0 : (1 < u ? 1 : u).
template <class V>
inline V clampUnit(V u) noexcept
{
    return lanewise(
        [](auto v) noexcept {
            using H = decltype(v);
            v = v < 0.0 ? H{} : v;
            return 1.0 < v ? H{} + 1.0 : v;
        },
        u);
}

/// The detectors' smoothstep u²(3 − 2u) on u clamped to 0..1.
template <class V>
inline V smoothstep(V u) noexcept
{
    u = clampUnit(u);
    return u * u * (3.0 - 2.0 * u);
}

/// std::max(a, b) lane by lane: a < b ? b : a.
template <class V>
inline V maxOf(V a, V b) noexcept
{
    return lanewise([](auto x, auto y) noexcept { return x < y ? y : x; }, a, b);
}

/// Correctly rounded square root, as std::sqrt. Written as the instruction itself: GCC treats its
/// square-root builtins as calls that may throw, which would give every noexcept kernel that uses
/// them exception tables (and a shared symbol in the AVX2 objects).
inline Double2 squareRoot(Double2 v) noexcept
{
    Double2 r;
#if defined(__AVX__)
    asm("vsqrtpd %1, %0" : "=x"(r) : "x"(v));
#else
    asm("sqrtpd %1, %0" : "=x"(r) : "x"(v));
#endif
    return r;
}
inline Double4 squareRoot(Double4 v) noexcept
{
#if defined(__AVX__)
    Double4 r;
    asm("vsqrtpd %1, %0" : "=x"(r) : "x"(v));
    return r;
#else
    const Double2 low = squareRoot(__builtin_shufflevector(v, v, 0, 1));
    const Double2 high = squareRoot(__builtin_shufflevector(v, v, 2, 3));
    return __builtin_shufflevector(low, high, 0, 1, 2, 3);
#endif
}

/// The sign bits of the lanes as an integer (bit i from lane i), as movmskpd gives them; written
/// as the instruction for the same reason as squareRoot.
inline int signMask(Double2 v) noexcept
{
    int mask;
#if defined(__AVX__)
    asm("vmovmskpd %1, %0" : "=r"(mask) : "x"(v));
#else
    asm("movmskpd %1, %0" : "=r"(mask) : "x"(v));
#endif
    return mask;
}
inline int signMask(Double4 v) noexcept
{
#if defined(__AVX__)
    int mask;
    asm("vmovmskpd %1, %0" : "=r"(mask) : "x"(v));
    return mask;
#else
    return signMask(__builtin_shufflevector(v, v, 0, 1)) | (signMask(__builtin_shufflevector(v, v, 2, 3)) << 2);
#endif
}
/// Bit i set where lane i of a comparison is.
inline int laneMask(Int4 m) noexcept { return signMask(fastmath::bitsAs<Double4>(m)); }
inline int laneMask(Int2 m) noexcept { return signMask(fastmath::bitsAs<Double2>(m)); }

/// True when any lane of a comparison is set.
inline bool anyLane(Int4 m) noexcept { return laneMask(m) != 0; }
inline bool anyLane(Int2 m) noexcept { return laneMask(m) != 0; }
inline bool allLanes(Int4 m) noexcept { return laneMask(m) == 15; }

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::ops

#pragma GCC diagnostic pop
