// Differential fuzz target: random bytes, cut into random blocks, through
// every kernel (stopping at each "<" and running on past them) must give
// the scalar kernel's output bytes and count.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/filter.hpp"
#include "feed.hpp"

using namespace tagsnip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t ncuts = data[0] % 16;
    if (ncuts + 1 > size)
        return 0;
    // Block lengths from the first bytes, cycled; the rest is the input.
    std::string body(reinterpret_cast<const char*>(data) + 1 + ncuts, size - 1 - ncuts);
    std::vector<size_t> cuts;
    for (size_t at = 0, c = 0; ncuts != 0;) {
        at += 1 + data[1 + c++ % ncuts] * 7 % 300;
        if (at >= body.size())
            break;
        cuts.push_back(at);
    }

    Kernel ks[8];
    size_t nk = kernels(ks, 8);
    Result want = feed(ks[0].fn, body);
    for (size_t i = 0; i < nk; ++i) {
        if (!(feed(ks[i].fn, body, cuts) == want) || !(feed(ks[i].all, body, cuts) == want))
            __builtin_trap();
    }
    return 0;
}
