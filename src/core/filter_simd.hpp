// The vector kernel, written once over a small vector interface and
// instantiated per instruction set. Everything here has internal linkage so
// that code built for one instruction set never stands in for another's.
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "filter.hpp"

namespace tagsnip {
namespace simd {
namespace {

// A vector interface: reg, width, splat, load, store, eq, any, and mask,
// whose value is 0 for no match and otherwise gives the offset of the first
// matching byte through first().

#if defined(__SSE2__)
struct Sse2 {
    using reg = __m128i;
    static constexpr size_t width = 16;
    static reg splat(byte c) { return _mm_set1_epi8(static_cast<char>(c)); }
    static reg load(const byte* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void store(byte* p, reg v)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    static reg eq(reg a, reg b) { return _mm_cmpeq_epi8(a, b); }
    static reg any(reg a, reg b) { return _mm_or_si128(a, b); }
    static unsigned mask(reg v)
    {
        return static_cast<unsigned>(_mm_movemask_epi8(v));
    }
    static unsigned first(unsigned m) { return static_cast<unsigned>(__builtin_ctz(m)); }
};
#endif

#if defined(__AVX2__)
struct Avx2 {
    using reg = __m256i;
    static constexpr size_t width = 32;
    static reg splat(byte c) { return _mm256_set1_epi8(static_cast<char>(c)); }
    static reg load(const byte* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(byte* p, reg v)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static reg eq(reg a, reg b) { return _mm256_cmpeq_epi8(a, b); }
    static reg any(reg a, reg b) { return _mm256_or_si256(a, b); }
    static unsigned mask(reg v)
    {
        return static_cast<unsigned>(_mm256_movemask_epi8(v));
    }
    static unsigned first(unsigned m) { return static_cast<unsigned>(__builtin_ctz(m)); }
};
#endif

#if defined(__ARM_NEON)
// No movemask: a compare result narrowed by 4 bits a 16-bit lane keeps a
// nibble a byte, 64 bits for the 16 bytes.
struct Neon {
    using reg = uint8x16_t;
    static constexpr size_t width = 16;
    static reg splat(byte c) { return vdupq_n_u8(c); }
    static reg load(const byte* p) { return vld1q_u8(p); }
    static void store(byte* p, reg v) { vst1q_u8(p, v); }
    static reg eq(reg a, reg b) { return vceqq_u8(a, b); }
    static reg any(reg a, reg b) { return vorrq_u8(a, b); }
    static uint64_t mask(reg v)
    {
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(v), 4)), 0);
    }
    static unsigned first(uint64_t m) { return static_cast<unsigned>(__builtin_ctzll(m)) >> 2; }
};
#endif

// Outside a tag a whole vector is stored before it is searched: the bytes up
// to the first one that matters are then already in place, and the ones
// after it are overwritten later (hence kStripSlack).
template <class V>
Stop strip_vec(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    using reg = typename V::reg;
    const reg lt = V::splat(kLt), gt = V::splat(kGt), cz = V::splat(kCtrlZ);
    const reg cr = V::splat(kCr), lf = V::splat(kLf);
    const byte* p = in;
    byte* o = out;
    bool inside = tag;  // a local: stores through o could alias tag
    Stop stop = Stop::drained;

    while (static_cast<size_t>(end - p) >= V::width) {
        reg v = V::load(p);
        reg hit = V::any(V::any(V::eq(v, lt), V::eq(v, gt)), V::eq(v, cz));
        if (inside) {
            auto m = V::mask(hit);
            if (m == 0) {
                p += V::width;
                continue;
            }
            p += V::first(m);
        } else {
            auto m = V::mask(V::any(hit, V::any(V::eq(v, cr), V::eq(v, lf))));
            V::store(o, v);
            if (m == 0) {
                p += V::width;
                o += V::width;
                continue;
            }
            unsigned k = V::first(m);
            p += k;
            o += k;
        }
        byte ch = *p++;
        if (ch == kLt) {
            inside = true;
            stop = Stop::tag;
            break;
        }
        if (ch == kGt) {
            inside = false;
        } else if (ch == kCtrlZ) {
            stop = Stop::end;
            break;
        } else if (ch == kLf) {  // outside a tag only
            *o++ = kCr;
            *o++ = kLf;
        }
        // CR outside a tag: dropped
    }
    in = p;
    out = o;
    tag = inside;
    if (stop != Stop::drained)
        return stop;
    return strip_scalar(in, end, out, tag);
}

// What a chunk of 64 bytes keeps, from the masks of its "<", ">", CR and
// LF: with L and G those of "<" and ">", the bytes inside a tag are those
// reached by a carry that starts at a "<" (or at the chunk's start, where
// inside is 1) and runs up through every byte that is not a ">":
// ~G & ~(~G + L + inside). Those, the "<", the ">" and CR are dropped.
// inside becomes the state at the chunk's end.
struct Kept {
    uint64_t bytes;  // the bytes kept
    uint64_t lf;     // the LFs among them
};
inline Kept kept(uint64_t lt, uint64_t gt, uint64_t cr, uint64_t lf, uint64_t& inside)
{
    uint64_t not_gt = ~gt;
    uint64_t in_tag = not_gt & ~(not_gt + lt + inside);
    inside = (in_tag | lt) >> 63;  // a doubled "<" may be missing from in_tag
    uint64_t keep = ~(in_tag | lt | gt | cr);
    return Kept{keep, lf & keep};
}

// The bulk kernel: 64 bytes at a time without a branch per tag, written
// once over a chunk interface C (reg, chunk, splat, load, any, match,
// copy_chunk, copy64, compact64, and compact_group for groups of C::group
// bytes) and instantiated per instruction set. The bytes kept (a CR LF
// pair kept as it is) are gathered, a group holding a kept LF in pieces
// around it. A chunk with nothing to drop is copied whole, or in runs
// between its LFs. At a Ctrl-Z, strip_one takes over.
template <class C, StripFn strip_one>
Stop strip_all_bulk(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    using reg = typename C::reg;
    const byte* p = in;
    byte* o = out;
    uint64_t inside = tag ? 1 : 0;
    uint64_t count = 0;
    const reg ctrl_z = C::splat(kCtrlZ), lt_c = C::splat(kLt), gt_c = C::splat(kGt),
              cr_c = C::splat(kCr), lf_c = C::splat(kLf);
    constexpr unsigned group_mask = (1u << C::group) - 1;
    while (static_cast<size_t>(end - p) >= 64) {
        typename C::chunk d = C::load(p);
        if (C::any(d, ctrl_z))
            break;  // the end of the input: left to the stopping kernel
        uint64_t lt = C::match(d, lt_c), cr = C::match(d, cr_c);
        Kept k = kept(lt, C::match(d, gt_c), cr, C::match(d, lf_c), inside);
        uint64_t keep = k.bytes, lf = k.lf;
        // A CR just before a kept LF is outside a tag too, and is the CR
        // that LF is written with: both are kept as they are.
        uint64_t paired = lf & (cr << 1);
        keep |= paired >> 1;
        lf &= ~paired;
        count += static_cast<uint64_t>(__builtin_popcountll(lt));
        if (keep == ~0ull && lf == 0) {
            C::copy_chunk(d, p, o);
            o += 64;
        } else if (keep == ~0ull && end - p >= 128) {
            // Text: the runs between LFs copied whole, 64 bytes a load
            // (hence the 128 bytes of input needed), CR LF after each.
            const byte* from = p;
            for (uint64_t l = lf; l != 0; l &= l - 1) {
                const byte* at = p + __builtin_ctzll(l);
                o = C::copy64(from, at, o);
                __builtin_memcpy(o, "\r\n", 2);
                o += 2;
                from = at + 1;
            }
            o = C::copy64(from, p + 64, o);
        } else if (lf == 0) {
            o = C::compact64(d, p, keep, o);
        } else {
            for (unsigned g = 0; g < 64; g += C::group) {
                unsigned k = static_cast<unsigned>(keep >> g) & group_mask;
                // Each kept LF: the kept bytes below it, then CR LF.
                for (unsigned l = static_cast<unsigned>(lf >> g) & group_mask; l != 0; l &= l - 1) {
                    unsigned bit = l & -l;
                    o = C::compact_group(p + g, k & (bit - 1), o);
                    *o++ = kCr;
                    *o++ = kLf;
                    k &= ~((bit << 1) - 1);
                }
                o = C::compact_group(p + g, k, o);
            }
        }
        p += 64;
    }
    in = p;
    out = o;
    tag = inside != 0;
    lts += count;
    return strip_all_by<strip_one>(in, end, out, tag, lts);
}

}  // namespace
}  // namespace simd
}  // namespace tagsnip
