// Built with AVX2 enabled; chosen at run time only where the processor has it.
#include "filter_simd.hpp"

namespace tagsnip {

Stop strip_avx2(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    return simd::strip_vec<simd::Avx2>(in, end, out, tag);
}

namespace {

// For each 8-bit mask, the indices of its set bits, packed low first: the
// pshufb control that gathers the kept bytes of an 8-byte group.
struct Gather {
    uint64_t index[256];
    constexpr Gather() : index()
    {
        for (unsigned m = 0; m < 256; ++m) {
            uint64_t v = 0;
            unsigned k = 0;
            for (unsigned b = 0; b < 8; ++b)
                if (m & (1u << b))
                    v |= static_cast<uint64_t>(b) << (8 * k++);
            index[m] = v;
        }
    }
};
constexpr Gather gather;

uint64_t mask64(__m256i lo, __m256i hi)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

uint64_t match(__m256i lo, __m256i hi, byte c)
{
    __m256i v = _mm256_set1_epi8(static_cast<char>(c));
    return mask64(_mm256_cmpeq_epi8(lo, v), _mm256_cmpeq_epi8(hi, v));
}

// Writes the bytes of 16-byte group p whose bits are set in keep (16 bits)
// at o, 8 bytes a store; returns the new end.
byte* compact16(const byte* p, unsigned keep, byte* o)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned lo = keep & 0xFF, hi = keep >> 8;
    __m128i idx = _mm_set_epi64x(static_cast<long long>(gather.index[hi] + 0x0808080808080808ull),
                                 static_cast<long long>(gather.index[lo]));
    __m128i r = _mm_shuffle_epi8(v, idx);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), r);
    o += __builtin_popcount(lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(r, r));
    return o + __builtin_popcount(hi);
}

// The same for the 32 bytes of v (already loaded) with keep's 32 bits.
byte* compact32(__m256i v, uint32_t keep, byte* o)
{
    unsigned m0 = keep & 0xFF, m1 = (keep >> 8) & 0xFF, m2 = (keep >> 16) & 0xFF, m3 = keep >> 24;
    const uint64_t hi = 0x0808080808080808ull;
    __m256i idx = _mm256_set_epi64x(static_cast<long long>(gather.index[m3] + hi),
                                    static_cast<long long>(gather.index[m2]),
                                    static_cast<long long>(gather.index[m1] + hi),
                                    static_cast<long long>(gather.index[m0]));
    __m256i r = _mm256_shuffle_epi8(v, idx);
    __m128i a = _mm256_castsi256_si128(r), b = _mm256_extracti128_si256(r, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), a);
    o += __builtin_popcount(m0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(a, a));
    o += __builtin_popcount(m1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), b);
    o += __builtin_popcount(m2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(b, b));
    return o + __builtin_popcount(m3);
}

}  // namespace

// 64 bytes at a time without a branch per tag. With L and G the masks of
// "<" and ">", the bytes inside a tag are those reached by a carry that
// starts at a "<" (or at the block's start, when it opens inside a tag) and
// runs up through every byte that is not a ">": ~G & ~(~G + L + carry).
// Those, the "<", the ">" and CR are dropped; the rest are gathered with
// pshufb, a group holding a kept LF in pieces around it.
Stop strip_all_avx2(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    const byte* p = in;
    byte* o = out;
    uint64_t inside = tag ? 1 : 0;
    uint64_t count = 0;
    while (static_cast<size_t>(end - p) >= 64) {
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        if (match(lo, hi, kCtrlZ) != 0)
            break;  // the end of the input: left to the stopping kernel
        uint64_t lt = match(lo, hi, kLt), gt = match(lo, hi, kGt);
        uint64_t not_gt = ~gt;
        uint64_t in_tag = not_gt & ~(not_gt + lt + inside);
        uint64_t keep = ~(in_tag | lt | gt | match(lo, hi, kCr));
        uint64_t lf = match(lo, hi, kLf) & keep;
        inside = (in_tag | lt) >> 63;  // a doubled "<" may be missing from in_tag
        count += static_cast<uint64_t>(__builtin_popcountll(lt));
        if (keep == ~0ull && lf == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), lo);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), hi);
            o += 64;
        } else if (lf == 0) {
            o = compact32(lo, static_cast<uint32_t>(keep), o);
            o = compact32(hi, static_cast<uint32_t>(keep >> 32), o);
        } else {
            for (unsigned g = 0; g < 64; g += 16) {
                unsigned k = static_cast<unsigned>(keep >> g) & 0xFFFF;
                // Each kept LF: the kept bytes below it, then CR LF.
                for (unsigned l = static_cast<unsigned>(lf >> g) & 0xFFFF; l != 0; l &= l - 1) {
                    unsigned bit = l & -l;
                    o = compact16(p + g, k & (bit - 1), o);
                    *o++ = kCr;
                    *o++ = kLf;
                    k &= ~((bit << 1) - 1);
                }
                o = compact16(p + g, k, o);
            }
        }
        p += 64;
    }
    in = p;
    out = o;
    tag = inside != 0;
    lts += count;
    return strip_all_by<strip_avx2>(in, end, out, tag, lts);
}

}  // namespace tagsnip
