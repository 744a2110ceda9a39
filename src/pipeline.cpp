#include "pipeline.hpp"

namespace tagsnip {

void Pipeline::start(unsigned n)
{
    // Where the platform has no threads, the code for them is left out.
    if constexpr (settings::threads) {
        // A filter a processor, beside the caller's and those of the
        // threads already running (standard output's writer): where there
        // is none to spare the filters would only take turns with them.
        const unsigned busy = plat::running();
        if (plat::processors() <= busy)
            return;
        if (n > plat::processors() - busy)
            n = plat::processors() - busy;
        ring_ = count_;  // before a thread claims
        while (started_ < n && started_ < kMaxFilters && plat::start_thread(run, this, threads_[started_]))
            ++started_;
        if (started_ == 0)
            ring_ = unthreaded_ring();
    }
}

Pipeline::Block* Pipeline::claim()
{
    if (stopping_ || claimed_ > last_)
        return nullptr;
    Block& b = blocks_[claim_at_];
    if (b.state != Block::free)
        return nullptr;
    b.state = Block::claimed;
    b.index = claimed_++;
    claim_at_ = (claim_at_ + 1) % ring_;
    return &b;
}

// A whole block where the file has it at an offset: a read may come
// short. Else what reads in order give; the end is a read of nothing.
void Pipeline::fill(Block& b)
{
    b.got = 0;
    b.error = 0;
    bool end;
    if (settings::threads && at_offsets_) {
        uint64_t at = b.index * block_;
        for (size_t got = 1; b.got < block_ && got != 0 && b.error == 0; b.got += got)
            b.error = plat::read_at(h_, b.mem.in + b.got, block_ - b.got, at + b.got, got);
        end = b.got < block_;
    } else {
        // One read, which may wait; then more while they would not, up to
        // a Ctrl-Z: what follows it is left unread (keys typed ahead for
        // the shell, a pipe's writer's next part).
        size_t got = 0;
        bool ctrl_z = false;
        do {
            byte* at = b.mem.in + b.got;
            b.error = plat::read(h_, at, block_ - b.got, got);
            b.got += got;
            for (size_t i = 0; i < got && !ctrl_z; ++i)
                ctrl_z = at[i] == kCtrlZ;
        } while (more_ && got != 0 && !ctrl_z && b.error == 0 && b.got < block_ && plat::ready(h_));
        end = got == 0;
    }
    // What was read before a read failed is filtered too: it is kept.
    b.f = filter_block(b.mem.in, b.got, b.mem.out);
    b.last = end || b.error != 0 || b.f.ended;
}

// A filter thread: claims blocks in order, reads and filters each, until
// the last block is claimed or stop(). It waits on claimed_ (a block
// freed, or the end asked for); the caller waits on blocks_ (a block
// filtered).
void Pipeline::run(void* self)
{
    if constexpr (settings::threads) {
        Pipeline& p = *static_cast<Pipeline*>(self);
        plat::lock();
        while (!p.stopping_ && p.claimed_ <= p.last_) {
            Block* b = p.claim();
            if (b == nullptr) {
                plat::wait(&p.claimed_);
                continue;
            }
            plat::unlock();
            p.fill(*b);
            plat::lock();
            b->state = Block::filtered;
            if (b->last && b->index < p.last_)
                p.last_ = b->index;
            plat::wake(p.blocks_);
        }
        plat::unlock();
    }
}

Pipeline::Taken Pipeline::next()
{
    // After a whole first block, its output and lines on their way: the
    // file is worth the threads. (Only a file read at offsets is read
    // ahead.)
    if (taken_ == 1 && !threaded() && at_offsets_)
        start(filters_);
    Block& b = blocks_[take_at_];
    take_at_ = (take_at_ + 1) % ring_;
    if (!threaded()) {
        Block* c = claim();  // b: the blocks held are those before it
        if (c == nullptr)
            __builtin_trap();  // more held than the ring has room for
        fill(*c);
        c->state = Block::filtered;
    } else {
        plat::lock();
        while (b.state != Block::filtered || b.index != taken_)
            plat::wait(blocks_);
        plat::unlock();
    }
    ++taken_;
    return Taken(this, &b);
}

void Pipeline::done(Block* b)
{
    if (!threaded()) {
        b->state = Block::free;
        return;
    }
    plat::lock();
    b->state = Block::free;
    plat::wake(&claimed_);
    plat::unlock();
}

void Pipeline::stop()
{
    if (!threaded())
        return;
    plat::lock();
    stopping_ = true;
    plat::wake(&claimed_);
    plat::unlock();
    for (; started_ != 0; --started_)
        plat::join(threads_[started_ - 1]);
}

}  // namespace tagsnip
