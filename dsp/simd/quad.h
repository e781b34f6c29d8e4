#pragma once
// Four doubles as one value for the filter banks' kernels: one AVX register in the AVX2 build, and
// a pair of SSE2 registers in the baseline build. GCC lowers a four-lane vector type without AVX
// through memory (every state stored twice, halves reloaded); a plain pair of two-lane values stays
// in registers. Each operation is the same IEEE operation per lane in both builds, so the lanes give
// the same bits. The lane layout helpers name the shuffles the kernels need. Built once per
// instruction set (see dsp/simd/isa.h).

#include <type_traits>

#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"

#if defined(__AVX__)
#include <immintrin.h>
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zel::dsp::simd::quad {
inline namespace VEXLO_SIMD_ISA {

using ops::Double2;
using ops::Int2;

#if defined(__AVX__)

using Quad = ops::Double4;
using QuadMask = ops::Int4;

// The halves through the intrinsics: GCC's general shuffles clear the upper half of a register
// first, which these leave alone.
inline Quad make(Double2 low, Double2 high) noexcept
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}
inline Double2 low(Quad q) noexcept { return _mm256_castpd256_pd128(q); }
inline Double2 high(Quad q) noexcept { return _mm256_extractf128_pd(q, 1); }
/// [p2, p3, q0, q1].
inline Quad highThenLow(Quad p, Quad q) noexcept { return _mm256_permute2f128_pd(p, q, 0x21); }
/// [p1, p0, p3, p2].
inline Quad swapPairs(Quad p) noexcept { return _mm256_permute_pd(p, 5); }
inline Quad load(const double* p) noexcept { return ops::load<Quad>(p); }
/// [p0, p1, p0, p1], one broadcast load.
inline Quad loadTwice(const double* p) noexcept { return _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(p)); }
inline void store(double* p, Quad q) noexcept { ops::store(p, q); }
inline Quad splat(double x) noexcept { return ops::splat<Quad>(x); }
inline Quad zero() noexcept { return Quad{}; }
template <class F, class... Q>
inline auto lanewise(F f, Q... q) noexcept
{
    return f(q...);
}
inline bool anyLane(QuadMask m) noexcept { return ops::anyLane(m); }
inline Quad select(QuadMask m, Quad a, Quad b) noexcept { return ops::select(m, a, b); }
inline Quad magnitude(Quad v) noexcept
{
    return fastmath::bitsAs<Quad>(fastmath::bitsAs<QuadMask>(v) & 0x7fffffffffffffff);
}
/// [p0, p1, q2, q3].
inline Quad blendHalves(Quad p, Quad q) noexcept { return __builtin_shufflevector(p, q, 0, 1, 6, 7); }
/// [p0, q0, p2, q2] and [p1, q1, p3, q3].
inline Quad evenLanes(Quad p, Quad q) noexcept { return __builtin_shufflevector(p, q, 0, 4, 2, 6); }
inline Quad oddLanes(Quad p, Quad q) noexcept { return __builtin_shufflevector(p, q, 1, 5, 3, 7); }

#else

struct Quad {
    Double2 lo, hi;
};
struct QuadMask {
    Int2 lo, hi;
};

inline Quad make(Double2 low, Double2 high) noexcept { return Quad{low, high}; }
inline Double2 low(Quad q) noexcept { return q.lo; }
inline Double2 high(Quad q) noexcept { return q.hi; }
inline Quad load(const double* p) noexcept { return Quad{ops::load<Double2>(p), ops::load<Double2>(p + 2)}; }
inline Quad loadTwice(const double* p) noexcept
{
    const Double2 pair = ops::load<Double2>(p);
    return Quad{pair, pair};
}
inline void store(double* p, Quad q) noexcept
{
    ops::store(p, q.lo);
    ops::store(p + 2, q.hi);
}
inline Quad splat(double x) noexcept { return Quad{Double2{x, x}, Double2{x, x}}; }
inline Quad zero() noexcept { return Quad{Double2{}, Double2{}}; }

inline Quad operator+(Quad a, Quad b) noexcept { return Quad{a.lo + b.lo, a.hi + b.hi}; }
inline Quad operator-(Quad a, Quad b) noexcept { return Quad{a.lo - b.lo, a.hi - b.hi}; }
inline Quad operator*(Quad a, Quad b) noexcept { return Quad{a.lo * b.lo, a.hi * b.hi}; }
inline Quad operator-(Quad a) noexcept { return Quad{-a.lo, -a.hi}; }
inline Quad operator+(Quad a, double b) noexcept { return Quad{a.lo + b, a.hi + b}; }
inline Quad operator-(Quad a, double b) noexcept { return Quad{a.lo - b, a.hi - b}; }
inline Quad operator*(Quad a, double b) noexcept { return Quad{a.lo * b, a.hi * b}; }
inline Quad operator+(double a, Quad b) noexcept { return Quad{a + b.lo, a + b.hi}; }
inline Quad operator-(double a, Quad b) noexcept { return Quad{a - b.lo, a - b.hi}; }
inline Quad operator*(double a, Quad b) noexcept { return Quad{a * b.lo, a * b.hi}; }
inline Quad& operator+=(Quad& a, Quad b) noexcept { return a = a + b; }

/// f over each half; a two-lane result of doubles makes a Quad, of integers a QuadMask.
template <class F, class... Q>
inline auto lanewise(F f, Q... q) noexcept
{
    const auto lo = f(q.lo...);
    const auto hi = f(q.hi...);
    if constexpr (std::is_floating_point_v<std::remove_cvref_t<decltype(lo[0])>>)
        return Quad{lo, hi};
    else
        return QuadMask{lo, hi};
}
inline bool anyLane(QuadMask m) noexcept { return ops::signMask(fastmath::bitsAs<Double2>(m.lo | m.hi)) != 0; }
inline Quad select(QuadMask m, Quad a, Quad b) noexcept
{
    return Quad{ops::select(m.lo, a.lo, b.lo), ops::select(m.hi, a.hi, b.hi)};
}
inline Quad blendHalves(Quad p, Quad q) noexcept { return Quad{p.lo, q.hi}; }
inline Quad highThenLow(Quad p, Quad q) noexcept { return Quad{p.hi, q.lo}; }
inline Quad swapPairs(Quad p) noexcept
{
    return Quad{__builtin_shufflevector(p.lo, p.lo, 1, 0), __builtin_shufflevector(p.hi, p.hi, 1, 0)};
}
inline Quad evenLanes(Quad p, Quad q) noexcept
{
    return Quad{__builtin_shufflevector(p.lo, q.lo, 0, 2), __builtin_shufflevector(p.hi, q.hi, 0, 2)};
}
inline Quad oddLanes(Quad p, Quad q) noexcept
{
    return Quad{__builtin_shufflevector(p.lo, q.lo, 1, 3), __builtin_shufflevector(p.hi, q.hi, 1, 3)};
}
inline Quad magnitude(Quad v) noexcept
{
    const Int2 bits{0x7fffffffffffffff, 0x7fffffffffffffff};
    return Quad{fastmath::bitsAs<Double2>(fastmath::bitsAs<Int2>(v.lo) & bits),
                fastmath::bitsAs<Double2>(fastmath::bitsAs<Int2>(v.hi) & bits)};
}

#endif

/// Lane i (0..3).
inline double lane(Quad q, int i) noexcept { return i < 2 ? low(q)[i] : high(q)[i - 2]; }

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::quad

#pragma GCC diagnostic pop
