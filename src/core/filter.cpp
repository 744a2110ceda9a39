#include "filter.hpp"

#if defined(__SSE2__)
#include "filter_simd.hpp"
#endif

namespace tagsnip {

Stop strip_scalar(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    const byte* p = in;
    byte* o = out;
    Stop stop = Stop::drained;
    while (p != end) {
        byte ch = *p++;
        if (ch == kCtrlZ) {
            stop = Stop::end;
            break;
        }
        if (ch == kLt) {
            tag = true;
            stop = Stop::tag;
            break;
        }
        if (ch == kGt) {
            tag = false;
            continue;
        }
        if (tag || ch == kCr)
            continue;
        if (ch == kLf)
            *o++ = kCr;
        *o++ = ch;
    }
    in = p;
    out = o;
    return stop;
}

#if defined(__SSE2__)

Stop strip_sse2(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    return simd::strip_vec<simd::Sse2>(in, end, out, tag);
}

#if defined(__x86_64__) || defined(__i386__)
Stop strip_avx2(const byte*& in, const byte* end, byte*& out, bool& tag);

static StripFn pick_kernel()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? strip_avx2 : strip_sse2;
}
#else
static StripFn pick_kernel() { return strip_sse2; }
#endif

Stop strip(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    static const StripFn kernel = pick_kernel();
    return kernel(in, end, out, tag);
}

#else

Stop strip(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    return strip_scalar(in, end, out, tag);
}

#endif

}  // namespace tagsnip
