// A block of input filtered on its own, before the blocks ahead of it are
// done: as if it began outside a tag. The state after a "<" or ">" does
// not depend on the state before it, so only the output ahead of the
// block's first "<" or ">" (its head) can be wrong, and only where the
// blocks before it ended inside a tag: joined in order, that head is
// dropped. No I/O happens here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "filter.hpp"

namespace tagsnip {

struct Filtered {
    size_t n;      // output bytes
    size_t head;   // of them, those before the first "<" or ">" (all, where there is none)
    uint64_t lts;  // "<" read
    bool marked;   // a "<" or ">" came before any Ctrl-Z: tag is then the state at its end
    bool tag;
    bool ended;    // a Ctrl-Z: the input ends in this block
};

// Filters [in, in + n) into out, which has room for 2 * n + kStripSlack
// bytes, with the fastest kernel.
Filtered filter_block(const byte* in, size_t n, byte* out);

// Where the block's output starts, after blocks that left tag; tag becomes
// the state at the block's end.
inline size_t join_block(const Filtered& b, bool& tag)
{
    size_t from = tag ? b.head : 0;
    if (b.marked)
        tag = b.tag;
    return from;
}

}  // namespace tagsnip
