#pragma once
// The level kernels as templates on the vector type V (two or four doubles).

#include "dsp/simd/level_kernels.h"

#include "dsp/fast_math.h"
#include "dsp/simd/isa.h"
#include "dsp/simd/lane_ops.h"

namespace zel::dsp::simd::levels {
inline namespace VEXLO_SIMD_ISA {

using ops::load;
using ops::store;
using fastmath::Double2;
using fastmath::Double4;

template <class V>
inline void decibels(const double* power, int count, double* db) noexcept
{
    constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(double));
    int i = 0;
    for (; i + lanes <= count; i += lanes) {
        const V p = load<V>(power + i);
        const auto silent = p <= floorPower;
        // Silent lanes take the logarithm of 1 instead (no slow path for 0), then the floor.
        const V safe = silent ? V{} + 1.0 : p;
        const V level = 10.0 * fastmath::log10(safe);
        store(db + i, silent ? V{} + floorDb : level);
    }
    for (; i < count; ++i)
        db[i] = power[i] <= floorPower ? floorDb : 10.0 * fastmath::log10(power[i]);
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::levels
