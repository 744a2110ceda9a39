// Output streams over the platform interface: they apply the text-mode
// rule (LF written as CR LF) and the flush policy of what they write to,
// each with one ordered writer; and standard output and error.
#pragma once

#include "console.hpp"
#include "core/filter.hpp"
#include "core/text.hpp"
#include "platform.hpp"

namespace tagsnip {

// Memory for a stream, given to it by its owner.
struct Buffer {
    byte* p;
    size_t n;
};

// Writes one output's bytes and progress lines, in the order asked, and
// keeps the first error; what is asked after it is skipped. Until start()
// each is written at once, in the caller; after it, in a thread of its
// own. Memory passes one way at a time: a buffer handed to exchange() is
// the writer's until exchange() hands it back, and write() returns once
// its bytes are written.
class Writer {
public:
    // spare: a second buffer, filled while the first is written (none
    // where its n is 0); progress lines are made in lines (none: the
    // stream makes them itself).
    Writer(plat::Handle h, Buffer spare, Buffer lines) : h_(h), spare_(spare), runs_(lines.p, lines.n) {}
    // The handle to write to, before anything is asked: after that, or
    // once the thread runs, the handle is the thread's to read.
    void attach(plat::Handle h)
    {
        if (queued_ != 0 || threaded_)
            __builtin_trap();
        h_ = h;
    }
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Moves to a thread of its own; false if none can be had, or on one
    // processor.
    bool start();
    bool makes_lines() const { return runs_.digits() != 0; }

    // Takes the first n bytes of full, and gives a buffer to fill: the
    // spare, once what it held is written, else full itself, once written.
    Buffer exchange(Buffer full, size_t n);
    // Writes a, then b, as one write, and returns once they are written.
    void write(plat::Bytes a, plat::Bytes b);
    // The progress lines of the k counts after from.
    void lines(const Count& from, uint64_t k);
    // Waits until everything is written; the first error.
    plat::Error finish();
    // The first error so far.
    plat::Error error();

private:
    struct Command {
        enum Kind : unsigned char { bytes, lines, stop };
        Kind kind;
        plat::Bytes parts[2];  // bytes: the first, then the second (n 0: none)
        Count from;  // lines: the progress lines of the k counts after from
        uint64_t k;
    };
    // Queues c, waiting for room; its ticket, done once c is.
    uint64_t put(const Command& c);
    void wait(uint64_t ticket);
    bool threaded() const;
    static void run(void* self);
    plat::Error execute(const Command& c);

    // Writes a, then b (either may be empty), as one write where there
    // are threads; offset_ counts them.
    plat::Error write_parts(plat::Bytes a, plat::Bytes b);
    // The lines of c, written in parts that end where offset_ is a
    // multiple of settings::write_align, but for the last.
    plat::Error write_lines(const Command& c);

    static constexpr unsigned kSlots = 4;
    plat::Handle h_;
    Buffer spare_;
    uint64_t spare_ticket_ = 0;  // the command that holds spare_, if not done
    // The thread's, once it runs: the lines' runs, what was written (from
    // this program's first byte: where the file was is not asked), and the
    // part of a line that goes out with the next part.
    LineRuns runs_;
    uint64_t offset_ = 0;
    byte carry_[kProgressSpan];
    size_t carry_n_ = 0;
    // Shared with the thread, under the platform's lock, once threaded_.
    Command ring_[kSlots];
    uint64_t queued_ = 0;
    uint64_t done_ = 0;
    plat::Error error_ = 0;
    bool threaded_ = false;
    plat::Thread thread_ = 0;
};

class OStream {
public:
    // The least room an insertion makes for one part of it.
    static constexpr size_t kRoomMin = 64;

    OStream(const OStream&) = delete;
    OStream& operator=(const OStream&) = delete;

    // One insertion: the parts (Text, Count, Name, const char*) in order.
    // A unit-buffered stream writes it out at once, with one write.
    template <class... Parts>
    void put(const Parts&... parts)
    {
        if (tie_)
            tie_->flush();
        (add(parts), ...);
        if (unitbuf_)
            flush();
    }

    // The progress lines of the k counts after from, in bulk: made in the
    // writer's thread where it can, else here.
    void put_lines(const Count& from, uint64_t k);

    // Writes out everything and waits for it; false once the stream failed.
    bool flush();
    // The first failure (0 while there is none); a failed stream drops
    // every later write.
    plat::Error error() { return writer_.error(); }
    bool good() { return error() == 0; }
    // Whether every insertion goes out at once (the stream is a display,
    // or standard error).
    bool immediate() const { return unitbuf_; }
    plat::Handle handle() const { return handle_; }

protected:
    // Fills bufs[0..count) (one or two) by turns: while one is written in
    // the background, the other fills. The last reserve bytes of each are
    // kept free of what is written (room for whole-vector stores past it).
    OStream(plat::Handle h, Buffer* bufs, unsigned count, Buffer lines, size_t reserve = 0);
    ~OStream() = default;

    // The buffer, for the filter: room() bytes may be written at put_ptr().
    size_t room() const { return cap_ - pos_; }
    size_t capacity() const { return cap_; }
    byte* put_ptr() { return buf_ + pos_; }
    void commit(byte* end) { pos_ = static_cast<size_t>(end - buf_); }
    // Hands what is buffered to the writer and goes on in the next buffer;
    // false once the stream failed.
    bool spill();
    // Writes a, then b, after what is buffered, and waits for them.
    void put_bytes(plat::Bytes a, plat::Bytes b);
    void attach(plat::Handle h)
    {
        handle_ = h;
        writer_.attach(h);
    }

    plat::Handle handle_;
    bool unitbuf_ = false;  // written out after every insertion
    OStream* tie_ = nullptr;  // flushed before every insertion here
    bool discards_ = false;  // the null device: progress lines are not made
    Console* shown_ = nullptr;  // the display this stream shows on

private:
    void add(Text t)
    {
        if (room() >= 2 * t.n)
            commit(encode_text(t.s, t.n, put_ptr()));
        else
            add_text(t.s, t.n);
    }
    void add(const char* s) { add_text(s, length(s)); }
    void add(const Count& c);
    void add(Name name);
    void add_text(const char* s, size_t n);
    // Ensures room for n bytes (n <= kRoomMin); false once failed.
    bool make_room(size_t n);
    // Hands what is buffered to the writer, for the next buffer. What a
    // failed stream drops shows nothing to clear.
    void hand_over();
    // Moves the writer to its thread, once, unless the stream is a display.
    void go_background();

    Writer writer_;
    const bool two_;  // whether there is a second buffer to fill meanwhile
    byte* buf_;
    size_t cap_;
    size_t pos_ = 0;
    bool tried_thread_ = false;
};

// Standard output or standard error. A display's output goes out after
// every insertion, and so does standard error's, after flushing tie.
class StdStream : public OStream {
public:
    StdStream(plat::Handle h, Buffer* bufs, unsigned count, Buffer lines, Console& con,
              OStream* tie = nullptr);
    ~StdStream() { flush(); }
};

}  // namespace tagsnip
