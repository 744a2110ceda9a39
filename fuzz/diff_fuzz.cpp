// Differential fuzz target: random bytes, cut into random blocks, through
// every kernel (stopping at each "<" and running on past them) must give
// the scalar kernel's output bytes and count; and the progress lines for
// that count, made in bulk into buffers cut as short as a stream's can be,
// must be those made one at a time.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/filter.hpp"
#include "core/text.hpp"
#include "feed.hpp"

using namespace tagsnip;

namespace {

std::string line_of(const Count& c)
{
    byte digits[Count::kBlock];
    c.copy_to(digits);
    return std::string(reinterpret_cast<char*>(digits), c.size()) + " HTML tags removed\r\n";
}

// k lines after start (near a power of ten, so that widths change), into
// buffers of the sizes in rooms, cycled.
bool same_lines(uint64_t start, uint64_t k, const std::vector<size_t>& rooms)
{
    std::string want;
    Count one(start);
    for (uint64_t i = 0; i < k; ++i)
        want += line_of(++one);
    std::string got;
    Count bulk(start);
    for (size_t r = 0; k != 0; ++r) {
        std::vector<byte> buf(rooms[r % rooms.size()]);
        byte* end = progress_lines(bulk, k, buf.data(), buf.data() + buf.size());
        if (end == buf.data())
            return false;
        got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(end - buf.data()));
    }
    return got == want && bulk.value() == one.value() && line_of(bulk) == line_of(one);
}

}  // namespace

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

    uint64_t start = 1;
    for (unsigned d = data[0] % 20; d != 0; --d)
        start *= 10;
    start -= start > 16 ? data[size - 1] % 16 : 1;
    std::vector<size_t> rooms;
    for (size_t c = 0; c < ncuts; ++c)
        rooms.push_back(kProgressSpan + data[1 + c] % 97);
    if (rooms.empty())
        rooms.push_back(4096);
    if (!same_lines(start, want.tags, rooms))
        __builtin_trap();
    return 0;
}
