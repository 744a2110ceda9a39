// Built with AVX2 enabled; chosen at run time only where the processor has it.
#include "filter_simd.hpp"
#include "gather.hpp"

namespace tagsnip {

Stop strip_avx2(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    return simd::strip_vec<simd::Avx2>(in, end, out, tag);
}

namespace {

// For each 8-bit mask, the indices of its set bits, packed low first: the
// pshufb control that gathers the kept bytes of an 8-byte group; hi has
// them for the group in the upper half of 16 bytes.
struct Gather {
    uint64_t lo[256];
    uint64_t hi[256];
    constexpr Gather() : lo(), hi()
    {
        for (unsigned m = 0; m < 256; ++m) {
            lo[m] = gather_control(m);
            hi[m] = lo[m] + 0x0808080808080808ull;
        }
    }
};
constexpr Gather gather;

uint64_t mask64(__m256i lo, __m256i hi)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

uint64_t match(__m256i lo, __m256i hi, __m256i c)
{
    return mask64(_mm256_cmpeq_epi8(lo, c), _mm256_cmpeq_epi8(hi, c));
}

// The pshufb control for 16 bytes, from the masks of their two halves.
__m128i index16(unsigned m0, unsigned m1)
{
    // A load, then an insert (x86-64) or movhps (32-bit) from memory.
    return _mm_set_epi64x(static_cast<long long>(gather.hi[m1]), static_cast<long long>(gather.lo[m0]));
}

// Writes the two 8-byte halves of r, kept bytes first, m0 and m1 bits long.
byte* store16(__m128i r, unsigned m0, unsigned m1, byte* o)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), r);
    o += __builtin_popcount(m0);
    _mm_storeh_pi(reinterpret_cast<__m64*>(o), _mm_castsi128_ps(r));
    return o + __builtin_popcount(m1);
}

// Writes the bytes of 16-byte group p whose bits are set in keep (16 bits)
// at o, 8 bytes a store; returns the new end.
byte* compact16(const byte* p, unsigned keep, byte* o)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned m0 = keep & 0xFF, m1 = keep >> 8;
    return store16(_mm_shuffle_epi8(v, index16(m0, m1)), m0, m1, o);
}

// The same for the 32 bytes of v (already loaded) with keep's 32 bits.
byte* compact32(__m256i v, uint32_t keep, byte* o)
{
    unsigned m0 = keep & 0xFF, m1 = (keep >> 8) & 0xFF, m2 = (keep >> 16) & 0xFF, m3 = keep >> 24;
    __m256i idx = _mm256_inserti128_si256(_mm256_castsi128_si256(index16(m0, m1)), index16(m2, m3), 1);
    __m256i r = _mm256_shuffle_epi8(v, idx);
    o = store16(_mm256_castsi256_si128(r), m0, m1, o);
    return store16(_mm256_extracti128_si256(r, 1), m2, m3, o);
}

// Copies [from, to), at most 64 bytes, as two 32-byte loads and stores.
byte* copy64(const byte* from, const byte* to, byte* o)
{
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), b);
    return o + (to - from);
}

}  // namespace

// 64 bytes at a time without a branch per tag. With L and G the masks of
// "<" and ">", the bytes inside a tag are those reached by a carry that
// starts at a "<" (or at the block's start, when it opens inside a tag) and
// runs up through every byte that is not a ">": ~G & ~(~G + L + carry).
// Those, the "<", the ">" and CR are dropped (but a CR LF pair is kept as
// it is); the rest are gathered with pshufb, a group holding a kept LF in
// pieces around it. A chunk with nothing to drop is copied whole, or in
// runs between its LFs.
Stop strip_all_avx2(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    const byte* p = in;
    byte* o = out;
    uint64_t inside = tag ? 1 : 0;
    uint64_t count = 0;
    const __m256i ctrl_z = _mm256_set1_epi8(kCtrlZ), lt_c = _mm256_set1_epi8(kLt),
                  gt_c = _mm256_set1_epi8(kGt), cr_c = _mm256_set1_epi8(kCr),
                  lf_c = _mm256_set1_epi8(kLf);
    while (static_cast<size_t>(end - p) >= 64) {
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(lo, ctrl_z),
                                                 _mm256_cmpeq_epi8(hi, ctrl_z))) != 0)
            break;  // the end of the input: left to the stopping kernel
        uint64_t lt = match(lo, hi, lt_c), gt = match(lo, hi, gt_c);
        uint64_t not_gt = ~gt;
        uint64_t in_tag = not_gt & ~(not_gt + lt + inside);
        uint64_t cr = match(lo, hi, cr_c);
        uint64_t keep = ~(in_tag | lt | gt | cr);
        uint64_t lf = match(lo, hi, lf_c) & keep;
        // A CR just before a kept LF is outside a tag too, and is the CR
        // that LF is written with: both are kept as they are.
        uint64_t paired = lf & (cr << 1);
        keep |= paired >> 1;
        lf &= ~paired;
        inside = (in_tag | lt) >> 63;  // a doubled "<" may be missing from in_tag
        count += static_cast<uint64_t>(__builtin_popcountll(lt));
        if (keep == ~0ull && lf == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), lo);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), hi);
            o += 64;
        } else if (keep == ~0ull && end - p >= 128) {
            // Text: the runs between LFs copied whole, 64 bytes a load
            // (hence the 128 bytes of input needed), CR LF after each.
            const byte* from = p;
            for (uint64_t l = lf; l != 0; l &= l - 1) {
                const byte* at = p + __builtin_ctzll(l);
                o = copy64(from, at, o);
                __builtin_memcpy(o, "\r\n", 2);
                o += 2;
                from = at + 1;
            }
            o = copy64(from, p + 64, o);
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
