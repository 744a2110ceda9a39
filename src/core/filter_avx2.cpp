// Built with AVX2 enabled; chosen at run time only where the processor has it.
#include "filter_simd.hpp"

namespace tagsnip {

Stop strip_avx2(const byte*& in, const byte* end, byte*& out, bool& tag)
{
    return simd::strip_vec<simd::Avx2>(in, end, out, tag);
}

}  // namespace tagsnip
