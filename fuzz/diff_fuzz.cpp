// Differential fuzz target: random bytes, cut into random blocks, through
// every kernel (stopping at each "<" and running on past them), and each
// block filtered on its own and joined in order as the pipeline does, must
// give the scalar kernel's output bytes and count; and the progress lines
// for that count, made in bulk into buffers cut as short as a stream's can
// be, or in runs as standard output's writer makes them, must be those
// made one at a time.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/block.hpp"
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
    const uint64_t lines = k;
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
    if (got != want || bulk.value() != one.value() || line_of(bulk) != line_of(one))
        return false;
    // In runs, from a buffer of the first room's size times 10^4 / 97.
    std::vector<byte> mem(rooms[0] * 10000 / 97);
    LineRuns runs(mem.data(), mem.size());
    if (runs.digits() == 0)
        return true;
    got.clear();
    Count from(start);
    for (uint64_t left = lines; left != 0;) {
        LineRuns::Span s = runs.next(from, left);
        if (s.n == 0)
            return false;
        got.append(reinterpret_cast<const char*>(s.p), s.n);
    }
    return got == want && from.value() == one.value();
}

// The blocks between the cuts each filtered on its own, joined in order.
Result joined(const std::string& in, const std::vector<size_t>& cuts)
{
    Result r;
    bool tag = false;
    std::vector<size_t> ends = cuts;
    ends.push_back(in.size());
    for (size_t start = 0, i = 0; i < ends.size(); start = ends[i++]) {
        size_t n = ends[i] - start;
        std::vector<byte> fb_in, fb_out;
        byte* block = guarded(Region::block, n, fb_in);
        __builtin_memcpy(block, in.data() + start, n);
        byte* out = guarded(Region::out, 2 * n + kStripSlack, fb_out);
        Filtered f = filter_block(block, n, out);
        size_t from = join_block(f, tag);
        r.out.append(reinterpret_cast<char*>(out) + from, f.n - from);
        r.tags += f.lts;
        if (f.ended)
            break;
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
    Result blocks = joined(body, cuts);
    if (blocks.out != want.out || blocks.tags != want.tags)
        __builtin_trap();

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
