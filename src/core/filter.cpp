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

// How many of x86_kernels this processor runs (the system saving its
// vector state too, which the checks include).
static size_t x86_runs()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        return 2;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2"))
        return 4;
#endif
    return 3;
}

#if defined(__x86_64__)
Stop strip_all_avx512(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts);
#endif

static const Kernel x86_kernels[] = {{"scalar", strip_scalar, strip_all_scalar},
                                     {"sse2", strip_sse2, strip_all_by<strip_sse2>},
                                     {"avx2", strip_avx2, strip_all_avx2},
#if defined(__x86_64__)
                                     {"avx512", strip_avx2, strip_all_avx512},  // stopping: AVX2's
#endif
};

// Until choose_kernel(): the one every processor this is built for has.
#if defined(TAGSNIP_KERNEL_SCALAR)
static const Kernel* current = &x86_kernels[0];
#else
static const Kernel* current = &x86_kernels[1];
#endif

void choose_kernel()
{
#if !defined(TAGSNIP_KERNEL_SCALAR) && !defined(TAGSNIP_KERNEL_SSE2)
    current = &x86_kernels[x86_runs() - 1];
#endif
}

size_t kernels(Kernel* out, size_t max)
{
    size_t n = x86_runs();
    n = n < max ? n : max;
    for (size_t i = 0; i < n; ++i)
        out[i] = x86_kernels[i];
    return n;
}

#elif defined(__aarch64__)

Stop strip_neon(const byte*& in, const byte* end, byte*& out, bool& tag);
Stop strip_all_neon(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts);

static const Kernel arm_kernels[] = {{"scalar", strip_scalar, strip_all_scalar},
                                     {"neon", strip_neon, strip_all_neon}};

#if defined(TAGSNIP_KERNEL_SCALAR)
static const Kernel* current = &arm_kernels[0];
#else
static const Kernel* current = &arm_kernels[1];
#endif

void choose_kernel() {}

size_t kernels(Kernel* out, size_t max)
{
    size_t n = max < 2 ? max : 2;
    for (size_t i = 0; i < n; ++i)
        out[i] = arm_kernels[i];
    return n;
}

#else

static const Kernel scalar_kernel = {"scalar", strip_scalar, strip_all_scalar};

static const Kernel* current = &scalar_kernel;

void choose_kernel() {}

size_t kernels(Kernel* out, size_t max)
{
    if (max == 0)
        return 0;
    out[0] = scalar_kernel;
    return 1;
}

#endif

const Kernel& chosen()
{
    return *current;
}

Stop strip(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    return current->fn(in, end, out, tag);
}

Stop strip_all(const byte*& in, const byte* end, byte*& out, bool& tag, uint64_t& lts)
{
    return current->all(in, end, out, tag, lts);
}

}  // namespace tagsnip
