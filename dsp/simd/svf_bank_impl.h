#pragma once
#include "dsp/simd/isa.h"
#include "dsp/simd/svf_bank.h"

#include <cstring>

namespace zel::dsp::simd::svfbank {
inline namespace VEXLO_SIMD_ISA {

typedef double Double4 __attribute__((vector_size(32)));

inline Double4 get(const double* p) noexcept
{
    Double4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void put(double* p, Double4 v) noexcept { std::memcpy(p, &v, sizeof v); }

struct Section {
    Double4 a1, a2, a3, k, highPass, s1, s2;

    explicit Section(const QuadSvf& q) noexcept
        : a1(get(q.a1)), a2(get(q.a2)), a3(get(q.a3)), k(get(q.k)), highPass(get(q.highPass)), s1(get(q.s1)),
          s2(get(q.s2))
    {}
    void save(QuadSvf& q) const noexcept
    {
        put(q.s1, s1);
        put(q.s2, s2);
    }
    static Double4 flushTiny(Double4 v) noexcept
    {
        const Double4 zero{0.0, 0.0, 0.0, 0.0};
        return (v < 1e-25 && v > -1e-25) ? zero : v; // |v| < 1e-25, lane by lane
    }
    Double4 process(Double4 x) noexcept
    {
        const Double4 d = x - s2;
        const Double4 bp = a1 * s1 + a2 * d;
        const Double4 lp = s2 + a2 * s1 + a3 * d;
        s1 = flushTiny(2.0 * bp - s1);
        s2 = flushTiny(2.0 * lp - s2);
        const Double4 hp = x - k * bp - lp;
        return highPass != 0.0 ? hp : lp;
    }
};

inline void run(RumbleBank& bank, const double* left, const double* right, int count, RumbleBands* out) noexcept
{
    Section a0(bank.first[0]), a1(bank.first[1]), b0(bank.second[0]), b1(bank.second[1]);
    for (int i = 0; i < count; ++i) {
        const double l = left[i], r = right[i];
        const Double4 x{l, r, l, r};
        const Double4 a = a1.process(a0.process(x));                                         // 220 | 42
        const Double4 b = b1.process(b0.process(__builtin_shufflevector(a, x, 0, 1, 4, 5))); // hum | 5
        RumbleBands& o = out[i];
        o.lowPass220[0] = a[0];
        o.lowPass220[1] = a[1];
        o.hum[0] = b[0];
        o.hum[1] = b[1];
        o.rumble[0] = a[2] - b[2];
        o.rumble[1] = a[3] - b[3];
    }
    a0.save(bank.first[0]);
    a1.save(bank.first[1]);
    b0.save(bank.second[0]);
    b1.save(bank.second[1]);
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::svfbank
