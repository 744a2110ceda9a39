// Streams over the platform interface: the input file read in blocks, and
// output streams that apply the text-mode rule (LF written as CR LF) and
// the flush policy of what they write to, each with one ordered writer.
#pragma once

#include "console.hpp"
#include "core/filter.hpp"
#include "core/text.hpp"
#include "pipeline.hpp"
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

    // Moves to a thread of its own; false if none can be had.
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

// Where the filter may write: at out, the filtered bytes of up to in bytes
// of input, whatever they hold (each may become two), and a kernel's
// whole-vector stores past them.
struct Window {
    byte* out;
    size_t in;
};

// The output file, filled by the filter in place through window().
class OutFile : public OStream {
public:
    // Below this much room a buffer is written out before filtering on.
    static constexpr size_t kLowRoom = 2 * 4096;
    // The least a buffer may be: its slack, and room for some input.
    static constexpr size_t kBufferMin = kStripSlack + 2 * kRoomMin;

    // Each buffer's last kStripSlack bytes are the kernels' slack.
    OutFile(Buffer* bufs, unsigned count)
        : OStream(-1, bufs, count, Buffer{nullptr, 0}, kStripSlack) {}
    ~OutFile() { close(); }

    // Opens name without truncating it; truncate() empties it.
    plat::Error open(const char* name);
    plat::Error truncate();
    // Whether open() made the file, with an exclusive create.
    bool created() const { return created_; }
    // Closes the file unwritten; removes it if open() created it.
    void discard();
    // Writes out the rest and closes; the first error of the stream's life.
    plat::Error close();

    // A window of at most in bytes of input, written out first where the
    // buffer is low; an empty one (in == 0) once the stream failed.
    Window window(size_t in);
    // Ends what the filter wrote at end, within the last window.
    using OStream::commit;
    // Writes the block's output from from on, with room for it set aside
    // ahead where the system can; false once the stream failed. The block
    // is the file's until its bytes are out: a write ends where the file's
    // size is a multiple of settings::write_align where one falls in the
    // block's output, and the rest goes out with the next block's (the
    // system's cache then takes each part of the file in one write).
    bool write(Pipeline::Taken b, size_t from);

private:
    // Writes out the rest of the block held, and gives the block back.
    void put_held();

    // Room set aside ahead of the writes, this much at a time.
    static constexpr uint64_t kAhead = 8 << 20;
    bool open_ = false;
    bool created_ = false;
    const char* name_ = nullptr;
    uint64_t size_ = 0;       // given to write()
    Pipeline::Taken held_;    // the last block given, while some of it is not out
    plat::Bytes rest_{nullptr, 0};  // that part, in held_
    uint64_t reserved_ = 0;   // set aside, up to this offset
    bool reserving_ = true;   // until reserve() fails
    bool reserve_tried_ = false;
};

// The input file, read in blocks: in the pipeline where one is given
// and it gains (a regular file, filtered without stopping at each "<");
// elsewhere a read may wait for input that is never needed, so each block
// is read when it is, into buf.
class InFile {
public:
    InFile(Buffer buf, Pipeline* blocks) : buf_(buf), blocks_(blocks), next_(buf.p), end_(buf.p) {}
    ~InFile() { close(); }
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    plat::Error open(const char* name);
    plat::Error error() const { return error_; }
    plat::Handle handle() const { return handle_; }

    const byte* begin() const { return next_; }
    size_t size() const { return static_cast<size_t>(end_ - next_); }
    void consume(const byte* p) { next_ = p; }
    // Reads the next block; false at the end of the file or on an error.
    bool fill();
    // Ends the input here (a Ctrl-Z, or a failed block): nothing more is
    // read.
    void stop(plat::Error e = 0)
    {
        ended_ = true;
        next_ = end_;
        if (error_ == 0)
            error_ = e;
    }
    bool ended() const { return ended_; }
    // The pipeline, where the file is read by it: decided at the first
    // call, before anything is read.
    Pipeline* blocks(bool each);
    void close();

private:
    Buffer buf_;
    Pipeline* blocks_;
    plat::Handle handle_ = -1;
    plat::Error error_ = 0;
    bool open_ = false;
    bool ended_ = false;
    bool decided_ = false;
    const byte* next_;
    const byte* end_;
};
// Copies kin to coot without its tags and returns how many "<" it read:
// with each, it stops at every "<" and returns 1; otherwise it goes on to
// the end of a block that holds any, or, with any_block, to the end of the
// next block whatever it holds. more is false once the input has ended: at
// its end, at a Ctrl-Z, or on a read or write error.
uint64_t strip_tags(InFile& kin, OutFile& coot, bool& tag, bool each, bool any_block, bool& more);

// The progress lines of the k counts after from, on out: on a display one
// insertion each, each going out at once; else in bulk.
void put_progress(OStream& out, const Count& from, uint64_t k);

}  // namespace tagsnip
