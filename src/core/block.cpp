#include "block.hpp"

namespace tagsnip {

Filtered filter_block(const byte* in, size_t n, byte* out)
{
    const byte* end = in + n;
    // The first "<" or ">": the "<" first, then a ">" only before it.
    const byte* mark = static_cast<const byte*>(__builtin_memchr(in, kLt, n));
    if (mark == nullptr)
        mark = end;
    if (const void* gt = __builtin_memchr(in, kGt, static_cast<size_t>(mark - in)))
        mark = static_cast<const byte*>(gt);

    Filtered f{0, 0, 0, false, false, false};
    const byte* p = in;
    byte* o = out;
    bool tag = false;
    Stop stop = strip_all(p, mark, o, tag, f.lts);
    f.head = static_cast<size_t>(o - out);
    if (stop != Stop::end && mark != end) {
        f.marked = true;
        stop = strip_all(p, end, o, tag, f.lts);
    }
    f.n = static_cast<size_t>(o - out);
    f.tag = tag;
    f.ended = stop == Stop::end;
    return f;
}

}  // namespace tagsnip
