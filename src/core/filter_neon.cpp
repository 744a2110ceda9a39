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

}  // namespace

// strip_all_avx2's way: 64 bytes at a time, with L and G the masks of "<"
// and ">", the bytes inside a tag are ~G & ~(~G + L + carry). The masks come
// from a de-interleaving load, where four shift-inserts and a narrowing make
// each one. The kept bytes are gathered with tbl, 8 bytes a store, each
// group's at the running count of those below it; a group holding a kept
// LF goes in pieces around it.
Stop strip_all_neon(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    const byte* p = in;
    byte* o = out;
    uint64_t inside = tag ? 1 : 0;
    uint64_t count = 0;
    const uint8x16_t ctrl_z = vdupq_n_u8(kCtrlZ), lt_c = vdupq_n_u8(kLt), gt_c = vdupq_n_u8(kGt),
                     cr_c = vdupq_n_u8(kCr), lf_c = vdupq_n_u8(kLf);
    while (static_cast<size_t>(end - p) >= 64) {
        uint8x16x4_t d = vld4q_u8(p);
        if (any(d, ctrl_z))
            break;  // the end of the input: left to the stopping kernel
        uint64_t lt = match(d, lt_c), gt = match(d, gt_c);
        uint64_t not_gt = ~gt;
        uint64_t in_tag = not_gt & ~(not_gt + lt + inside);
        uint64_t cr = match(d, cr_c);
        uint64_t keep = ~(in_tag | lt | gt | cr);
        uint64_t lf = match(d, lf_c) & keep;
        // A CR just before a kept LF is outside a tag too, and is the CR
        // that LF is written with: both are kept as they are.
        uint64_t paired = lf & (cr << 1);
        keep |= paired >> 1;
        lf &= ~paired;
        inside = (in_tag | lt) >> 63;  // a doubled "<" may be missing from in_tag
        count += static_cast<uint64_t>(__builtin_popcountll(lt));
        if (keep == ~0ull && lf == 0) {
            vst1q_u8_x4(o, vld1q_u8_x4(p));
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
            o = compact64(p, keep, o);
        } else {
            for (unsigned g = 0; g < 64; g += 8) {
                unsigned k = static_cast<unsigned>(keep >> g) & 0xFF;
                // Each kept LF: the kept bytes below it, then CR LF.
                for (unsigned l = static_cast<unsigned>(lf >> g) & 0xFF; l != 0; l &= l - 1) {
                    unsigned bit = l & -l;
                    unsigned below = k & (bit - 1);
                    gather8(p + g, below, o);
                    o += gather.n[below];
                    *o++ = kCr;
                    *o++ = kLf;
                    k &= ~((bit << 1) - 1);
                }
                gather8(p + g, k, o);
                o += gather.n[k];
            }
        }
        p += 64;
    }
    in = p;
    out = o;
    tag = inside != 0;
    lts += count;
    return strip_all_by<strip_neon>(in, end, out, tag, lts);
}

}  // namespace tagsnip
