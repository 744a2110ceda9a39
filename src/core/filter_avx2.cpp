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

// A chunk of 64 bytes as two AVX2 vectors; kept bytes gathered with
// pshufb, 16-byte groups.
struct Avx2Chunk {
    using reg = __m256i;
    struct chunk {
        __m256i lo, hi;
    };
    static constexpr unsigned group = 16;
    static reg splat(byte c) { return _mm256_set1_epi8(static_cast<char>(c)); }
    static chunk load(const byte* p)
    {
        return chunk{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
    }
    static bool any(const chunk& d, reg c)
    {
        return _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(d.lo, c), _mm256_cmpeq_epi8(d.hi, c))) != 0;
    }
    static uint64_t match(const chunk& d, reg c) { return tagsnip::match(d.lo, d.hi, c); }
    static void copy_chunk(const chunk& d, const byte*, byte* o)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), d.lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), d.hi);
    }
    static byte* copy64(const byte* from, const byte* to, byte* o) { return tagsnip::copy64(from, to, o); }
    static byte* compact64(const chunk& d, const byte*, uint64_t keep, byte* o)
    {
        o = compact32(d.lo, static_cast<uint32_t>(keep), o);
        return compact32(d.hi, static_cast<uint32_t>(keep >> 32), o);
    }
    static byte* compact_group(const byte* p, unsigned keep, byte* o) { return compact16(p, keep, o); }
};

}  // namespace

Stop strip_all_avx2(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    return simd::strip_all_bulk<Avx2Chunk, strip_avx2>(in, end, out, tag, lts);
}

}  // namespace tagsnip
