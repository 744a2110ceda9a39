// Built with AVX-512 (BW, VBMI, VBMI2) and BMI2 enabled, for x86-64;
// chosen at run time only where the processor and the system have them.
#include <immintrin.h>

#include "filter_simd.hpp"

namespace tagsnip {

Stop strip_all_avx2(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts);

namespace {

// The kept bytes of v, gathered by vpcompressb into a register and stored
// whole: the bytes past them are written over later (kStripSlack).
byte* compact(__m512i v, uint64_t keep, byte* o)
{
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
    return o + __builtin_popcountll(keep);
}

// Half of a chunk spread out, each byte after a CR: CR, c0, CR, c1, ...
// from bytes half * 32 up (vpermt2b indices: 64 and up pick the CR).
__m512i spread(unsigned half)
{
    alignas(64) byte index[64];
    for (unsigned i = 0; i < 64; ++i)
        index[i] = static_cast<byte>(i % 2 != 0 ? half * 32 + i / 2 : 64);
    return _mm512_load_si512(index);
}

constexpr uint64_t kOdd = 0xAAAAAAAAAAAAAAAAull, kEven = 0x5555555555555555ull;

}  // namespace

// 64 bytes a step, a branch only for whether a chunk keeps an LF. One
// with none is compressed; one with some is spread out, each byte after a
// CR, and compressed as two halves: each kept byte's own slot is kept, and
// the CR's slot before a kept LF. The rest (under 64 bytes, or from a
// chunk with a Ctrl-Z on) is AVX2's kernel's, called, not built here: a
// template made in this file would be built for its instruction set. So
// is a display's "<" one at a time.
Stop strip_all_avx512(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    const byte* p = in;
    byte* o = out;
    uint64_t inside = tag ? 1 : 0;
    uint64_t count = 0;
    const __m512i ctrl_z = _mm512_set1_epi8(kCtrlZ), lt_c = _mm512_set1_epi8(kLt),
                  gt_c = _mm512_set1_epi8(kGt), cr_c = _mm512_set1_epi8(kCr),
                  lf_c = _mm512_set1_epi8(kLf);
    const __m512i low = spread(0), high = spread(1);
    while (static_cast<size_t>(end - p) >= 64) {
        __m512i d = _mm512_loadu_si512(p);
        if (_mm512_cmpeq_epi8_mask(d, ctrl_z) != 0)
            break;  // the end of the input: left to AVX2's kernel
        uint64_t lt = _mm512_cmpeq_epi8_mask(d, lt_c);
        simd::Kept k = simd::kept(lt, _mm512_cmpeq_epi8_mask(d, gt_c), _mm512_cmpeq_epi8_mask(d, cr_c),
                                  _mm512_cmpeq_epi8_mask(d, lf_c), inside);
        count += static_cast<uint64_t>(__builtin_popcountll(lt));
        if (k.lf == 0) {
            o = compact(d, k.bytes, o);
        } else {
            o = compact(_mm512_permutex2var_epi8(d, low, cr_c),
                        _pdep_u64(k.bytes, kOdd) | _pdep_u64(k.lf, kEven), o);
            o = compact(_mm512_permutex2var_epi8(d, high, cr_c),
                        _pdep_u64(k.bytes >> 32, kOdd) | _pdep_u64(k.lf >> 32, kEven), o);
        }
        p += 64;
    }
    in = p;
    out = o;
    tag = inside != 0;
    lts += count;
    return strip_all_avx2(in, end, out, tag, lts);
}

}  // namespace tagsnip
