// Differential fuzz target: random bytes, cut into random blocks, through
// every kernel (stopping at each "<" and running on past them) must give
// the scalar kernel's output bytes and count.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/filter.hpp"

using namespace tagsnip;

namespace {

struct Result {
    std::string out;
    uint64_t tags = 0;
};

// Block lengths come from the first bytes of the input, the rest is fed.
Result run(const Kernel& k, bool all, const uint8_t* cuts, size_t ncuts, const uint8_t* data,
           size_t size)
{
    Result r;
    bool tag = false;
    size_t at = 0, c = 0;
    std::vector<byte> buf;
    while (at < size) {
        size_t len = ncuts ? 1 + cuts[c++ % ncuts] * 7 % 300 : size;
        if (len > size - at)
            len = size - at;
        // A copy of exactly the block, so that reading past it is caught.
        std::vector<byte> block(data + at, data + at + len);
        const byte* p = block.data();
        const byte* e = p + len;
        at += len;
        for (;;) {
            buf.assign(2 * static_cast<size_t>(e - p) + kStripSlack, 0);
            byte* o = buf.data();
            Stop stop = all ? k.all(p, e, o, tag, r.tags) : k.fn(p, e, o, tag);
            r.out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(o - buf.data()));
            if (stop == Stop::end)
                return r;
            if (stop == Stop::drained)
                break;
            ++r.tags;
        }
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t ncuts = data[0] % 16;
    if (ncuts + 1 > size)
        return 0;
    const uint8_t* cuts = data + 1;
    const uint8_t* body = data + 1 + ncuts;
    size_t n = size - 1 - ncuts;

    Kernel ks[8];
    size_t nk = kernels(ks, 8);
    Result want = run(ks[0], false, nullptr, 0, body, n);
    for (size_t i = 0; i < nk; ++i) {
        for (bool all : {false, true}) {
            Result got = run(ks[i], all, cuts, ncuts, body, n);
            if (got.out != want.out || got.tags != want.tags)
                __builtin_trap();
        }
    }
    return 0;
}
