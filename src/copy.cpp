#include "copy.hpp"

#include "settings.hpp"

namespace tagsnip {

void put_progress(OStream& out, const Count& from, uint64_t k)
{
    if (!out.immediate()) {
        out.put_lines(from, k);
        return;
    }
    Count c = from;
    for (; k != 0; --k)
        out.put(++c, msg::progress);
}

namespace {

// strip_tags through the pipeline: the blocks in order, up to one that
// holds a "<".
uint64_t strip_blocks(InFile& kin, Pipeline& blocks, OutFile& coot, bool& tag, bool any_block, bool& more)
{
    uint64_t lts = 0;
    bool one = false;
    while (lts == 0 && !(any_block && one) && !kin.ended() && coot.good()) {
        one = true;
        Pipeline::Taken b = blocks.next();
        // What was read before a read failed is kept, as it is a block at
        // a time.
        const Filtered& f = b.filtered();
        size_t from = join_block(f, tag);
        lts = f.lts;
        plat::Error e = b.error();
        bool last = b.last();
        coot.write(static_cast<Pipeline::Taken&&>(b), from);
        if (e != 0)
            kin.stop(e);
        else if (last)
            kin.stop();
    }
    more = lts != 0 || (!kin.ended() && coot.good());
    return lts;
}

}  // namespace

uint64_t strip_tags(InFile& kin, OutFile& coot, bool& tag, bool each, bool any_block, bool& more)
{
    if constexpr (settings::threads) {
        if (Pipeline* blocks = kin.blocks(each))
            return strip_blocks(kin, *blocks, coot, tag, any_block, more);
    }
    uint64_t lts = 0;
    more = true;
    for (;;) {
        if (kin.size() == 0 && !kin.fill()) {
            more = lts != 0;
            break;
        }
        Window w = coot.window(kin.size());
        if (w.in == 0) {
            more = lts != 0;
            break;
        }
        const byte* p = kin.begin();
        byte* o = w.out;
        const byte* end = p + w.in;
        Stop stop = each ? strip(p, end, o, tag) : strip_all(p, end, o, tag, lts);
        kin.consume(p);
        coot.commit(o);
        if (stop == Stop::tag)
            return 1;
        if (stop == Stop::end)
            kin.stop();
        if ((lts != 0 || any_block) && kin.size() == 0)
            break;
    }
    return lts;
}

}  // namespace tagsnip
