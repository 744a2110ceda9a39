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
        // On one processor the thread would only take turns with the
        // caller, at a switch a buffer.
        if (!threaded_ && plat::processors() > 1)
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
    if (b.n != 0) {
        const plat::Bytes parts[] = {a, b};
        return plat::write(h_, parts, 2);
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
    if (discards_)
        return;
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
    discards_ = plat::is_null(h);
    if (display)
        shown_ = &con;
}

}  // namespace tagsnip
