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

uint64_t strip_tags(InFile& kin, OutFile& coot, bool& tag, bool each, bool any_block, bool& more)
{
    Pipeline& blocks = kin.blocks(each);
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

}  // namespace tagsnip
