// The byte-shuffle control that gathers the kept bytes of an 8-byte group,
// for the vector kernels' tables.
#pragma once

#include <stdint.h>

namespace tagsnip {

// The indices of the bits set in the 8-bit mask m, packed low first.
constexpr uint64_t gather_control(unsigned m)
{
    uint64_t v = 0;
    unsigned k = 0;
    for (unsigned b = 0; b < 8; ++b)
        if (m & (1u << b))
            v |= static_cast<uint64_t>(b) << (8 * k++);
    return v;
}

}  // namespace tagsnip
