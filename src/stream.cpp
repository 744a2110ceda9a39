#include "stream.hpp"

#include "settings.hpp"

namespace tagsnip {

namespace {

size_t min(size_t a, size_t b) { return a < b ? a : b; }

}  // namespace

// The writer ----------------------------------------------------------------

// Where the platform has no threads, the code for them is left out.
inline bool Writer::threaded() const
{
    return settings::threads && threaded_;
}

Writer::~Writer()
{
    if (!threaded())
        return;
    put(Command{Command::stop, {}, Count(), 0});
    plat::join(thread_);
}

bool Writer::start()
{
    if constexpr (settings::threads) {
        if (!threaded_)
            threaded_ = plat::start_thread(run, this, thread_);
    }
    return threaded();
}

Buffer Writer::exchange(Buffer full, size_t n)
{
    uint64_t t = put(Command{Command::bytes, {{full.p, n}, {nullptr, 0}}, Count(), 0});
    if (!threaded() || spare_.n == 0) {
        wait(t);
        return full;
    }
    wait(spare_ticket_);
    Buffer next = spare_;
    spare_ = full;
    spare_ticket_ = t;
    return next;
}

void Writer::write(plat::Bytes a, plat::Bytes b)
{
    wait(put(Command{Command::bytes, {a, b}, Count(), 0}));
}

void Writer::lines(const Count& from, uint64_t k)
{
    put(Command{Command::lines, {}, from, k});
}

uint64_t Writer::put(const Command& c)
{
    if (!threaded()) {
        if (error_ == 0)
            error_ = execute(c);
        return ++queued_, ++done_;
    }
    plat::lock();
    // Lines join the lines last asked for, where the thread has not begun
    // them (they follow on: the stream hands over what it buffered before
    // it asks for lines), so the stream does not wait on the thread.
    if (c.kind == Command::lines && queued_ - done_ >= 2) {
        Command& last = ring_[(queued_ - 1) % kSlots];
        if (last.kind == Command::lines) {
            last.k += c.k;
            plat::unlock();
            return queued_;
        }
    }
    while (queued_ - done_ == kSlots)
        plat::wait(&done_);
    ring_[queued_ % kSlots] = c;
    uint64_t t = ++queued_;
    plat::wake(&queued_);
    plat::unlock();
    return t;
}

void Writer::wait(uint64_t t)
{
    if (!threaded())
        return;
    plat::lock();
    while (done_ < t)
        plat::wait(&done_);
    plat::unlock();
}

plat::Error Writer::finish()
{
    if (!threaded())
        return error_;
    plat::lock();
    while (done_ != queued_)
        plat::wait(&done_);
    plat::Error e = error_;
    plat::unlock();
    return e;
}

plat::Error Writer::error()
{
    if (!threaded())
        return error_;
    plat::lock();
    plat::Error e = error_;
    plat::unlock();
    return e;
}

// The thread: takes the commands in order; nothing but the ring's entries
// and the counters passes between it and the stream. It waits on queued_,
// the stream on done_.
void Writer::run(void* self)
{
    if constexpr (settings::threads) {
        Writer& w = *static_cast<Writer*>(self);
        plat::lock();
        for (;;) {
            while (w.done_ == w.queued_)
                plat::wait(&w.queued_);
            Command c = w.ring_[w.done_ % kSlots];
            if (c.kind == Command::stop)
                break;
            bool skip = w.error_ != 0;
            plat::unlock();
            plat::Error e = skip ? 0 : w.execute(c);
            plat::lock();
            if (w.error_ == 0)
                w.error_ = e;
            ++w.done_;
            plat::wake(&w.done_);
        }
        ++w.done_;
        plat::wake(&w.done_);
        plat::unlock();
    }
}

plat::Error Writer::execute(const Command& c)
{
    return c.kind == Command::lines ? write_lines(c) : write_parts(c.parts[0], c.parts[1]);
}

plat::Error Writer::write_parts(plat::Bytes a, plat::Bytes b)
{
    offset_ += a.n + b.n;
    if (a.n == 0)
        a = b, b = plat::Bytes{nullptr, 0};
    // Two parts only where there are threads: the pipeline's and the lines'.
    if constexpr (settings::threads) {
        if (b.n != 0) {
            const plat::Bytes parts[] = {a, b};
            return plat::write(h_, parts, 2);
        }
    }
    return a.n != 0 ? plat::write(h_, a.p, a.n) : 0;
}

plat::Error Writer::write_lines(const Command& c)
{
    // Asked for only where makes_lines(), which takes a thread's memory.
    if constexpr (settings::threads) {
        Count from = c.from;
        uint64_t k = c.k;
        while (k != 0) {
            const size_t room = settings::write_align - (offset_ + carry_n_) % settings::write_align;
            LineRuns::Span s = runs_.next(from, k, room);
            // Up to the multiple, the rest with the next part; the last
            // part goes whole, as nothing of this command follows it.
            size_t n = k != 0 && s.n > room ? room : s.n;
            plat::Error e = write_parts(plat::Bytes{carry_, carry_n_}, plat::Bytes{s.p, n});
            carry_n_ = s.n - n;
            __builtin_memcpy(carry_, s.p + n, carry_n_);
            if (e != 0)
                return e;
        }
    }
    (void)c;
    return 0;
}

// Output streams --------------------------------------------------------------

OStream::OStream(plat::Handle h, Buffer* bufs, unsigned count, Buffer lines, size_t reserve)
    : handle_(h), writer_(h, count > 1 ? Buffer{bufs[1].p, bufs[1].n - reserve} : Buffer{nullptr, 0}, lines),
      two_(count > 1), buf_(bufs[0].p), cap_(bufs[0].n - reserve)
{
}

void OStream::hand_over()
{
    Buffer next = writer_.exchange(Buffer{buf_, cap_}, pos_);
    if (shown_ && good())
        shown_->touch();
    buf_ = next.p;
    cap_ = next.n;
    pos_ = 0;
}

void OStream::go_background()
{
    if (!tried_thread_ && !unitbuf_) {
        tried_thread_ = true;
        writer_.start();
    }
}

bool OStream::spill()
{
    if (pos_ == 0)
        return good();
    // A full buffer: from here on the writer's thread pays for itself,
    // where the stream has a buffer to fill meanwhile.
    if (two_)
        go_background();
    hand_over();
    return good();
}

bool OStream::flush()
{
    if (pos_ != 0)
        hand_over();
    return writer_.finish() == 0;
}

void OStream::put_bytes(plat::Bytes a, plat::Bytes b)
{
    if (pos_ != 0)
        hand_over();
    writer_.write(a, b);
}

bool OStream::make_room(size_t n)
{
    if (room() >= n)
        return true;
    spill();
    return room() >= n && good();
}

void OStream::add_text(const char* s, size_t n)
{
    while (n != 0 && make_room(2)) {
        size_t k = min(n, room() / 2);
        commit(encode_text(s, k, put_ptr()));
        s += k;
        n -= k;
    }
}

void OStream::add(const Count& c)
{
    if (!make_room(Count::kBlock))
        return;
    size_t n = c.size();
    c.copy_to(put_ptr());
    pos_ += n;
}

void OStream::add(Name name)
{
    for (const char* s = name.s; *s != '\0' && make_room(kEscapedMax);)
        commit(escape_name(s, name.code, put_ptr()));
}

void OStream::put_lines(const Count& from, uint64_t k)
{
    // A few lines are made at once, in the buffer; more by the writer,
    // after what is buffered.
    constexpr uint64_t few = 1024;
    if (k >= few && writer_.makes_lines() && !unitbuf_) {
        go_background();
        if (pos_ != 0)
            hand_over();
        writer_.lines(from, k);
        return;
    }
    Count c = from;
    while (k != 0 && make_room(kProgressSpan))
        commit(progress_lines(c, k, put_ptr(), buf_ + cap_));
}

StdStream::StdStream(plat::Handle h, Buffer* bufs, unsigned count, Buffer lines, Console& con,
                     OStream* tie)
    : OStream(h, bufs, count, lines)
{
    tie_ = tie;
    bool display = plat::is_display(h);
    unitbuf_ = display || tie != nullptr;
    if (display)
        shown_ = &con;
}

plat::Error OutFile::open(const char* name)
{
    plat::Handle h = -1;
    plat::Error e = plat::open_output(name, h, created_);
    if (e == 0) {
        attach(h);
        open_ = true;
        name_ = name;
    }
    return e;
}

void OutFile::discard()
{
    if (!open_)
        return;
    open_ = false;
    if (created_)
        plat::discard(handle_, name_);
    else
        plat::close(handle_);
}

Window OutFile::window(size_t in)
{
    const size_t low = min(kLowRoom, capacity() / 2);
    if (room() < low)
        spill();
    if (!good())
        return Window{put_ptr(), 0};
    return Window{put_ptr(), min(in, room() / 2)};
}

bool OutFile::write(Pipeline::Taken b, size_t from)
{
    if constexpr (settings::threads) {
        const byte* p = b.out() + from;
        size_t n = b.filtered().n - from;
        // Not for a file of one block: it is not worth the calls.
        if (reserving_ && (size_ != 0 || !b.last()) && size_ + n > reserved_) {
            reserve_tried_ = true;
            reserving_ = plat::reserve(handle_, reserved_, size_ + n + kAhead - reserved_);
            if (reserving_)
                reserved_ = size_ + n + kAhead;
            else
                plat::trim(handle_);  // what it took, at once: others may need the room
        }
        size_ += n;
        size_t after = static_cast<size_t>(size_ % settings::write_align);
        if (after >= n)
            after = 0;  // no multiple in it: all of it goes out now
        put_bytes(rest_, plat::Bytes{p, n - after});
        rest_ = plat::Bytes{p + n - after, after};
        held_ = after != 0 ? static_cast<Pipeline::Taken&&>(b) : Pipeline::Taken();
    }
    return good();
}

void OutFile::put_held()
{
    if (rest_.n != 0)
        put_bytes(rest_, plat::Bytes{nullptr, 0});
    rest_ = plat::Bytes{nullptr, 0};
    held_ = Pipeline::Taken();
}

plat::Error OutFile::truncate()
{
    return plat::truncate(handle_);
}

plat::Error OutFile::close()
{
    if (!open_)
        return error();
    open_ = false;
    put_held();
    flush();
    // A reserve that failed may have set aside part of what it asked for.
    if (reserve_tried_)
        plat::trim(handle_);
    plat::Error e = error();
    plat::Error c = plat::close(handle_);
    return e != 0 ? e : c;
}

// The input ------------------------------------------------------------------

plat::Error InFile::open(const char* name)
{
    error_ = plat::open_input(name, handle_);
    open_ = error_ == 0;
    return error_;
}

Pipeline* InFile::blocks(bool each)
{
    if (!decided_) {
        decided_ = true;
        if (blocks_ == nullptr || each || !open_ || !plat::is_file(handle_))
            blocks_ = nullptr;
        else
            blocks_->open(handle_);
    }
    return blocks_;
}

bool InFile::fill()
{
    if (!open_ || error_ != 0 || ended_)
        return false;
    size_t got = 0;
    error_ = plat::read(handle_, buf_.p, buf_.n, got);
    next_ = buf_.p;
    end_ = buf_.p + got;
    ended_ = got == 0;
    return got != 0;
}

void InFile::close()
{
    if constexpr (settings::threads) {
        if (blocks_ != nullptr)
            blocks_->stop();
    }
    if (open_)
        plat::close(handle_);
    open_ = false;
}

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
