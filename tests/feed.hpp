// Feeding the filter kernels in blocks as the streams do, for the unit
// tests and the differential fuzzer.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#define TAGSNIP_GUARD_PAGES 1
#endif

#include "core/filter.hpp"

namespace tagsnip {

enum class Region { block, out };

// n bytes whose end is followed by a page that can be neither read nor
// written, so that a kernel going past a block or past its output room
// faults there, with or without a sanitizer (which does not see every
// vector load). One region for the blocks and one for the output, reused;
// fallback holds the bytes where there is no such page.
inline byte* guarded(Region region, size_t n, std::vector<byte>& fallback)
{
#if TAGSNIP_GUARD_PAGES
    constexpr size_t kRoom = size_t{1} << 20;  // a whole number of pages
    static byte* base[2];
    byte*& b = base[region == Region::out];
    if (b == nullptr) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* m = mmap(nullptr, kRoom + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m != MAP_FAILED && mprotect(static_cast<byte*>(m) + kRoom, page, PROT_NONE) == 0)
            b = static_cast<byte*>(m);
    }
    if (b != nullptr && n <= kRoom)
        return b + kRoom - n;
#else
    (void)region;
#endif
    fallback.assign(n, 0);
    return fallback.data();
}

struct Result {
    std::string out;
    uint64_t tags = 0;
    size_t left = 0;  // bytes a kernel left unread in a block it called drained
    bool operator==(const Result& o) const
    {
        return out == o.out && tags == o.tags && left == o.left;
    }
};

// Feeds input in blocks ending at the given cuts (ascending), each copied to
// the end of a guarded region so that a read past a block is caught.
// filter(p, end, r, tag) filters one block into r; true when the input ended.
template <class Filter>
Result feed_blocks(const std::string& input, const std::vector<size_t>& cuts, Filter filter)
{
    Result r;
    bool tag = false;
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    for (size_t end : ends) {
        size_t n = end - start;
        std::vector<byte> fallback;
        byte* block = guarded(Region::block, n, fallback);
        memcpy(block, input.data() + start, n);
        start = end;
        if (filter(block, block + n, r, tag))
            break;
    }
    return r;
}

// A kernel that stops at every "<": called again until the block is drained.
inline Result feed(StripFn kernel, const std::string& input, const std::vector<size_t>& cuts = {})
{
    return feed_blocks(input, cuts, [kernel](const byte* p, const byte* end, Result& r, bool& tag) {
        std::vector<byte> fallback;
        byte* buf = guarded(Region::out, 2 * static_cast<size_t>(end - p) + kStripSlack, fallback);
        byte* o = buf;
        Stop stop;
        while ((stop = kernel(p, end, o, tag)) == Stop::tag)
            ++r.tags;
        r.out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(o - buf));
        return stop == Stop::end;
    });
}

// A kernel that runs on past every "<": one call a block.
inline Result feed(StripAllFn kernel, const std::string& input, const std::vector<size_t>& cuts = {})
{
    return feed_blocks(input, cuts, [kernel](const byte* p, const byte* end, Result& r, bool& tag) {
        std::vector<byte> fallback;
        byte* buf = guarded(Region::out, 2 * static_cast<size_t>(end - p) + kStripSlack, fallback);
        byte* o = buf;
        Stop stop = kernel(p, end, o, tag, r.tags);
        r.out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(o - buf));
        if (stop == Stop::drained)
            r.left += static_cast<size_t>(end - p);
        return stop == Stop::end;
    });
}

}  // namespace tagsnip
