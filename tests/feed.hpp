// Feeding the filter kernels in blocks as the streams do, for the unit
// tests and the differential fuzzer.
#pragma once

#include <string>
#include <vector>

#include "core/filter.hpp"

namespace tagsnip {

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
// a buffer of exactly its size so that a read past a block is caught.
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
        std::vector<byte> block(input.begin() + static_cast<long>(start),
                                input.begin() + static_cast<long>(end));
        start = end;
        if (filter(block.data(), block.data() + block.size(), r, tag))
            break;
    }
    return r;
}

// A kernel that stops at every "<": called again until the block is drained.
inline Result feed(StripFn kernel, const std::string& input, const std::vector<size_t>& cuts = {})
{
    return feed_blocks(input, cuts, [kernel](const byte* p, const byte* end, Result& r, bool& tag) {
        std::vector<byte> buf(2 * static_cast<size_t>(end - p) + kStripSlack);
        byte* o = buf.data();
        Stop stop;
        while ((stop = kernel(p, end, o, tag)) == Stop::tag)
            ++r.tags;
        r.out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(o - buf.data()));
        return stop == Stop::end;
    });
}

// A kernel that runs on past every "<": one call a block.
inline Result feed(StripAllFn kernel, const std::string& input, const std::vector<size_t>& cuts = {})
{
    return feed_blocks(input, cuts, [kernel](const byte* p, const byte* end, Result& r, bool& tag) {
        std::vector<byte> buf(2 * static_cast<size_t>(end - p) + kStripSlack);
        byte* o = buf.data();
        Stop stop = kernel(p, end, o, tag, r.tags);
        r.out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(o - buf.data()));
        if (stop == Stop::drained)
            r.left += static_cast<size_t>(end - p);
        return stop == Stop::end;
    });
}

}  // namespace tagsnip
