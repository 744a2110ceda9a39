// Advanced SIMD, part of every AArch64 processor: no choice at run time.
#include "filter_simd.hpp"
#include "gather.hpp"

namespace tagsnip {

Stop strip_neon(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    return simd::strip_vec<simd::Neon>(in, end, out, tag);
}

namespace {

// For each 8-bit mask, the indices of its set bits, packed low first: the
// tbl control that gathers the kept bytes of an 8-byte group; n has how
// many there are.
struct Gather {
    uint64_t lo[256];
    byte n[256];
    constexpr Gather() : lo(), n()
    {
        for (unsigned m = 0; m < 256; ++m) {
            lo[m] = gather_control(m);
            for (unsigned b = m; b != 0; b &= b - 1)
                ++n[m];
        }
    }
};
constexpr Gather gather;

// The 64-bit mask of compare results in the order ld4 loaded them (byte
// 4i + j of the chunk in lane i of c.val[j]): bit k for byte k. The three
// inserts put lane i's four results in one nibble, the narrowing packs
// two lanes a byte.
inline uint64_t mask64(uint8x16x4_t c)
{
    uint8x16_t t0 = vsriq_n_u8(c.val[1], c.val[0], 1);
    uint8x16_t t1 = vsriq_n_u8(c.val[3], c.val[2], 1);
    uint8x16_t t2 = vsriq_n_u8(t1, t0, 2);
    uint8x16_t t3 = vsriq_n_u8(t2, t2, 4);
    uint8x8_t t4 = vshrn_n_u16(vreinterpretq_u16_u8(t3), 4);
    return vget_lane_u64(vreinterpret_u64_u8(t4), 0);
}

inline uint64_t match(const uint8x16x4_t& v, uint8x16_t c)
{
    uint8x16x4_t e = {{vceqq_u8(v.val[0], c), vceqq_u8(v.val[1], c), vceqq_u8(v.val[2], c),
                       vceqq_u8(v.val[3], c)}};
    return mask64(e);
}

inline bool any(const uint8x16x4_t& v, uint8x16_t c)
{
    uint8x16_t e = vorrq_u8(vorrq_u8(vceqq_u8(v.val[0], c), vceqq_u8(v.val[1], c)),
                            vorrq_u8(vceqq_u8(v.val[2], c), vceqq_u8(v.val[3], c)));
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(e), 4)), 0) != 0;
}

// Stores at o, as one 8-byte store, the bytes of the 8 at p whose bits are
// set in m (8 bits).
inline void gather8(const byte* p, unsigned m, byte* o)
{
    uint8x16_t v = vcombine_u8(vld1_u8(p), vcreate_u8(0));
    vst1_u8(o, vqtbl1_u8(v, vcreate_u8(gather.lo[m])));
}

// Writes the bytes of the 64 at p whose bits are set in keep at o; returns
// the new end. Each group of 8 is stored where the kept bytes of the groups
// below it end: the running sum of their counts, a byte a group.
inline byte* compact64(const byte* p, uint64_t keep, byte* o)
{
    uint64_t n = vget_lane_u64(vreinterpret_u64_u8(vcnt_u8(vcreate_u8(keep))), 0);
    uint64_t at = n * 0x0101010101010100ull;
#pragma GCC unroll 8
    for (unsigned g = 0; g < 64; g += 8)
        gather8(p + g, static_cast<unsigned>(keep >> g) & 0xFF, o + ((at >> g) & 0xFF));
    return o + (at >> 56) + (n >> 56);
}

// Copies [from, to), at most 64 bytes, as one 64-byte load and store.
inline byte* copy64(const byte* from, const byte* to, byte* o)
{
    vst1q_u8_x4(o, vld1q_u8_x4(from));
    return o + (to - from);
}

// A chunk of 64 bytes de-interleaved by ld4 (byte 4i + j in lane i of
// val[j]), where four shift-inserts and a narrowing make each mask; kept
// bytes gathered with tbl, 8-byte groups.
struct NeonChunk {
    using reg = uint8x16_t;
    using chunk = uint8x16x4_t;
    static constexpr unsigned group = 8;
    static reg splat(byte c) { return vdupq_n_u8(c); }
    static chunk load(const byte* p) { return vld4q_u8(p); }
    static bool any(const chunk& d, reg c) { return tagsnip::any(d, c); }
    static uint64_t match(const chunk& d, reg c) { return tagsnip::match(d, c); }
    static void copy_chunk(const chunk&, const byte* p, byte* o) { vst1q_u8_x4(o, vld1q_u8_x4(p)); }
    static byte* copy64(const byte* from, const byte* to, byte* o) { return tagsnip::copy64(from, to, o); }
    static byte* compact64(const chunk&, const byte* p, uint64_t keep, byte* o)
    {
        return tagsnip::compact64(p, keep, o);
    }
    static byte* compact_group(const byte* p, unsigned keep, byte* o)
    {
        gather8(p, keep, o);
        return o + gather.n[keep];
    }
};

}  // namespace

Stop strip_all_neon(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    return simd::strip_all_bulk<NeonChunk, strip_neon>(in, end, out, tag, lts);
}

}  // namespace tagsnip
