#pragma once
#include "dsp/simd/isa.h"
#include "dsp/simd/section_bank.h"

#include <cstring>

namespace zel::dsp::simd::bank {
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
    Double4 b0, b1, b2, a1, a2, s1, s2;

    explicit Section(const QuadSection& q) noexcept
        : b0(get(q.b0)), b1(get(q.b1)), b2(get(q.b2)), a1(get(q.a1)), a2(get(q.a2)), s1(get(q.s1)), s2(get(q.s2))
    {}
    void save(QuadSection& q) const noexcept
    {
        put(q.s1, s1);
        put(q.s2, s2);
    }
    static Double4 flushTiny(Double4 v) noexcept
    {
        const Double4 zero{0.0, 0.0, 0.0, 0.0};
        return (v < 1e-30 && v > -1e-30) ? zero : v; // |v| < 1e-30, lane by lane
    }
    Double4 process(Double4 x) noexcept
    {
        const Double4 y = b0 * x + s1;
        s1 = flushTiny(b1 * x - a1 * y + s2);
        s2 = flushTiny(b2 * x - a2 * y);
        return y;
    }
};

inline void run(DeEsserBank& bank, const double* left, const double* right, int count, DeEsserBands* out) noexcept
{
    Section first(bank.first), second(bank.second), third(bank.third), fourth(bank.fourth), fifth(bank.fifth);
    for (int i = 0; i < count; ++i) {
        const double l = left[i], r = right[i];
        const Double4 x{l, r, l, r};
        const Double4 a = first.process(x);
        const Double4 b = second.process(a);                                        // lows | sibilant 2
        const Double4 c = third.process(__builtin_shufflevector(b, x, 2, 3, 4, 5)); // sibilant 3 | air 1
        const Double4 d = fourth.process(c);                                        // sibilants | airs
        const Double4 e = fifth.process(x);                                         // mids | 5 kHz band
        DeEsserBands& o = out[i];
        o.low[0] = b[0];
        o.low[1] = b[1];
        o.sibilant[0] = d[0];
        o.sibilant[1] = d[1];
        o.air[0] = d[2];
        o.air[1] = d[3];
        o.mid[0] = e[0];
        o.mid[1] = e[1];
        o.cut5000[0] = e[2];
        o.cut5000[1] = e[3];
    }
    first.save(bank.first);
    second.save(bank.second);
    third.save(bank.third);
    fourth.save(bank.fourth);
    fifth.save(bank.fifth);
}

} // namespace VEXLO_SIMD_ISA
} // namespace zel::dsp::simd::bank
