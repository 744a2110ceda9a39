// The input copied in blocks, in order, by a pipeline. Filter threads each
// claim the next block, read it at its place in the file and filter it as
// if it began outside a tag (core/block.hpp); the caller takes the blocks
// back in order, joins each to those before it and writes it out. A block
// is always one stage's: free (nobody's), its filter's from the claim, and
// once filtered the caller's, from next() until its Taken gives it back.
// Without threads (none started yet, none could be had, or none wanted)
// the caller claims, reads and filters each block itself, in next(). An
// input that cannot be read at an offset (a pipe, a terminal, a device)
// is read so, in order, a block only when it is asked for: a read there
// may wait for input that is never needed. MS-DOS has one block.
#pragma once

#include "core/block.hpp"
#include "platform.hpp"
#include "settings.hpp"

namespace tagsnip {

class Pipeline {
    struct Block;

public:
    // Memory of one block: in holds the input block, out its output
    // (2 * block + kStripSlack bytes).
    struct Memory {
        byte* in;
        byte* out;
    };

    // A block taken in order: the holder's until the Taken is destroyed
    // or given another. It moves, and is never copied.
    class Taken {
    public:
        Taken() = default;  // none
        Taken(Taken&& t) noexcept : p_(t.p_), b_(t.b_) { t.b_ = nullptr; }
        Taken& operator=(Taken&& t) noexcept
        {
            if (this != &t) {
                give_back();
                p_ = t.p_;
                b_ = t.b_;
                t.b_ = nullptr;
            }
            return *this;
        }
        ~Taken() { give_back(); }
        plat::Error error() const { return b_->error; }
        const Filtered& filtered() const { return b_->f; }
        const byte* out() const { return b_->mem.out; }
        // The file's last block: short, failed, or ended by a Ctrl-Z.
        bool last() const { return b_->last; }
        // Whether the input is a file read at offsets, whose size is known
        // (not a pipe or terminal, which may end at any block).
        bool of_a_file() const { return p_->at_offsets_; }

    private:
        friend class Pipeline;
        Taken(Pipeline* p, Block* b) : p_(p), b_(b) {}
        void give_back()
        {
            if (b_ != nullptr)
                p_->done(b_);
            b_ = nullptr;
        }
        Pipeline* p_ = nullptr;
        Block* b_ = nullptr;
    };

    // count blocks of memory, of block bytes of input each; up to filters
    // threads are started as the second block is asked for, after a whole
    // first one, one a processor beside those of the threads running (the
    // caller's, and standard output's writer's), and ended by stop(),
    // which the input's close() makes.
    Pipeline(const Memory* mem, unsigned count, size_t block, unsigned filters)
        : block_(block), filters_(filters), count_(count < kMaxBlocks ? count : kMaxBlocks)
    {
        for (unsigned i = 0; i < count_; ++i)
            blocks_[i] = Block{mem[i], Block::free, 0, 0, 0, Filtered{}, false};
        ring_ = unthreaded_ring();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Reads h block by block: from its start at the blocks' offsets where
    // at_offsets (a regular file; only where there are threads to read
    // ahead), else in order: one read a block, which may wait, then, with
    // more, more reads while they would not wait, up to a Ctrl-Z (nothing
    // after it is read).
    void open(plat::Handle h, bool at_offsets, bool more)
    {
        h_ = h;
        at_offsets_ = at_offsets;
        more_ = more;
    }
    // The next block, filtered; the one after a last block is never asked
    // for. Up to count - 1 blocks may be held at once where there are
    // threads, one without.
    Taken next();
    // Ends the threads, once each has finished its block, and joins them.
    void stop();

private:
    // Whether filter threads run (never where the platform has none).
    bool threaded() const { return settings::threads && started_ != 0; }
    // The blocks gone round without threads: two are enough (the one
    // taken, and the one the output may hold), and the others' memory is
    // never touched. Threads start at the second block, before the ring
    // first turns.
    unsigned unthreaded_ring() const { return count_ < 2 ? count_ : 2; }
    // A block given back, to be read into again.
    void done(Block* b);
    // Starts up to n filter threads for the blocks not yet claimed.
    void start(unsigned n);
    static void run(void* self);
    // Claims the next block for its filter, under the lock; null when
    // there is none to claim now.
    Block* claim();
    void fill(Block& b);

    static constexpr unsigned kMaxBlocks = 8;
    static constexpr unsigned kMaxFilters = 4;
    plat::Handle h_ = -1;
    bool at_offsets_ = false;
    bool more_ = false;
    const size_t block_;
    const unsigned filters_;
    unsigned count_;
    unsigned ring_;  // the blocks gone round; set before any thread starts
    // Shared, under the platform's lock, once a thread runs.
    uint64_t claimed_ = 0;          // blocks claimed so far
    unsigned claim_at_ = 0;         // the next one's place in blocks_
    uint64_t last_ = ~uint64_t{0};  // the index of the last block, once filtered
    bool stopping_ = false;
    // blocks_[i].state, and the block with it, as said above.
    // The caller's.
    uint64_t taken_ = 0;
    unsigned take_at_ = 0;
    plat::Thread threads_[kMaxFilters];
    unsigned started_ = 0;  // filter threads running (0: the caller filters)
    struct Block {
        enum State : unsigned char { free, claimed, filtered };
        Memory mem;
        State state;
        uint64_t index;
        // The filter's while claimed, the caller's while filtered.
        size_t got;
        plat::Error error;
        Filtered f;
        bool last;
    } blocks_[kMaxBlocks];
};

}  // namespace tagsnip
