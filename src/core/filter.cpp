#include "filter.hpp"

#if defined(__SSE2__)
#include "filter_simd.hpp"
#endif

namespace tagsnip {

Stop strip_scalar(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    const byte* p = in;
    byte* o = out;
    bool inside = tag;  // a local: stores through o could alias tag
    Stop stop = Stop::drained;
    while (p != end) {
        byte ch = *p++;
        if (ch == kCtrlZ) {
            stop = Stop::end;
            break;
        }
        if (ch == kLt) {
            inside = true;
            stop = Stop::tag;
            break;
        }
        if (ch == kGt) {
            inside = false;
            continue;
        }
        if (inside || ch == kCr)
            continue;
        if (ch == kLf)
            *o++ = kCr;
        *o++ = ch;
    }
    in = p;
    out = o;
    tag = inside;
    return stop;
}

Stop strip_all_scalar(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    return strip_all_by<strip_scalar>(in, end, out, tag, lts);
}

#if defined(__SSE2__)

Stop strip_sse2(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    return simd::strip_vec<simd::Sse2>(in, end, out, tag);
}

Stop strip_avx2(const byte*& in, const byte* end, byte*& out, bool& tag);
Stop strip_all_avx2(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts);

static bool has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

Stop strip(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    static const StripFn kernel = has_avx2() ? strip_avx2 : strip_sse2;
    return kernel(in, end, out, tag);
}

Stop strip_all(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    static const StripAllFn kernel = has_avx2() ? strip_all_avx2 : strip_all_by<strip_sse2>;
    return kernel(in, end, out, tag, lts);
}

size_t kernels(Kernel* out, size_t max)
{
    Kernel all[] = {{"scalar", strip_scalar, strip_all_scalar},
                    {"sse2", strip_sse2, strip_all_by<strip_sse2>},
                    {"avx2", strip_avx2, strip_all_avx2}};
    size_t n = has_avx2() ? 3 : 2;
    n = n < max ? n : max;
    for (size_t i = 0; i < n; ++i)
        out[i] = all[i];
    return n;
}

#elif defined(__aarch64__)

Stop strip_neon(const byte*& in, const byte* end, byte*& out, bool& tag);
Stop strip_all_neon(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts);

Stop strip(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    return strip_neon(in, end, out, tag);
}

Stop strip_all(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    return strip_all_neon(in, end, out, tag, lts);
}

size_t kernels(Kernel* out, size_t max)
{
    const Kernel all[] = {{"scalar", strip_scalar, strip_all_scalar},
                          {"neon", strip_neon, strip_all_neon}};
    size_t n = max < 2 ? max : 2;
    for (size_t i = 0; i < n; ++i)
        out[i] = all[i];
    return n;
}

#else

Stop strip(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    return strip_scalar(in, end, out, tag);
}

Stop strip_all(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    return strip_all_scalar(in, end, out, tag, lts);
}

size_t kernels(Kernel* out, size_t max)
{
    if (max == 0)
        return 0;
    out[0] = Kernel{"scalar", strip_scalar, strip_all_scalar};
    return 1;
}

#endif

}  // namespace tagsnip
