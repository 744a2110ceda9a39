// Streams over the platform interface: the input file read in blocks, and
// output streams that apply the text-mode rule (LF written as CR LF) and
// the flush policy of what they write to.
#pragma once

#include "core/filter.hpp"
#include "core/text.hpp"
#include "platform.hpp"

namespace tagsnip {

// The console display. Clears are skipped while nothing can have been
// shown since the last one: the screen is blank either way.
class Console {
public:
    void clrscr()
    {
        if (dirty_) {
            plat::clear_screen();
            dirty_ = false;
        }
    }
    void touch() { dirty_ = true; }

private:
    bool dirty_ = true;
};

// A read or a write as a job for a background lane; it keeps its result.
struct Transfer {
    plat::Handle h;
    byte* buf;
    size_t n;
    size_t got;
    plat::Error error;
    static plat::Error read(void* transfer);
    static plat::Error write(void* transfer);
};

class OStream {
public:
    OStream(const OStream&) = delete;
    OStream& operator=(const OStream&) = delete;

    // Inline, so that for a text known at compile time the copy is too.
    // The byte stores could alias the stream's own fields: those are read
    // before them and written once after.
    [[gnu::always_inline]] OStream& operator<<(Text t)
    {
        if (__builtin_expect(!tie_ && room() >= t.n + 1 && t.lf + 1 >= t.n, 1)) {
            size_t pos = pos_;
            byte* p = buf_ + pos;
            __builtin_memcpy(p, t.s, t.lf);
            if (t.lf != t.n) {  // one LF, at the end
                __builtin_memcpy(p + t.lf, "\r\n", 2);
                pos += 2;
            }
            pos_ = pos + t.lf;
        } else {
            put_text(t.s, t.n);
        }
        inserted();
        return *this;
    }

    [[gnu::always_inline]] OStream& operator<<(const Count& c)
    {
        if (__builtin_expect(!tie_ && room() >= Count::kBlock, 1)) {
            size_t pos = pos_ + c.size();
            c.copy_to(put_ptr());
            pos_ = pos;
        } else {
            byte text[Count::kBlock];
            c.copy_to(text);
            put_raw(reinterpret_cast<const char*>(text), c.size());
        }
        inserted();
        return *this;
    }

    OStream& operator<<(const char* s);

    // Counts k more "<" in tags and writes a progress line for each, in
    // bulk. Where the stream has a lane for them, the lines are made in the
    // background (after what is buffered), and tags is counted up at once.
    void put_lines(Count& tags, uint64_t k);

    // Writes out what is buffered; false once the stream has failed.
    bool flush();
    // Hands what is buffered to the system to write, and empties the
    // buffer. Where the stream has a lane, the write goes on in the
    // background while the spare buffer fills; its failure shows at the
    // next spill or flush.
    bool spill();

    // The first failure (0 while there is none). A failed stream ignores
    // every later write.
    plat::Error error() const { return error_; }
    bool good() const { return error_ == 0; }
    // Whether every insertion goes out at once (the stream is a display).
    bool immediate() const { return unitbuf_; }

    // Direct access to the buffer for the filter: room() bytes may be
    // written at put_ptr(), and kStripSlack more may be scribbled on.
    size_t room() const { return cap_ - pos_; }
    byte* put_ptr() { return buf_ + pos_; }
    void commit(byte* end) { pos_ = static_cast<size_t>(end - buf_); }

protected:
    OStream(byte* buf, size_t cap) : buf_(buf), cap_(cap) {}
    ~OStream() = default;

    // Writes go on in the background in lane, while spare fills.
    void write_behind(int lane, byte* spare)
    {
        lane_ = lane;
        spare_ = spare;
    }
    // Progress lines are made in the background in lane, into buf0 and
    // buf1 by turns.
    void lines_behind(int lane, byte* buf0, byte* buf1);

    void put_text(const char* s, size_t n);
    void put_raw(const char* s, size_t n);
    [[gnu::always_inline]] void inserted()
    {
        if (unitbuf_)
            flush();
    }

    plat::Handle handle_ = -1;
    plat::Error error_ = 0;
    bool unitbuf_ = false;  // flush after every insertion
    OStream* tie_ = nullptr;  // flushed before every insertion here
    Console* shown_ = nullptr;  // the display this stream shows on

private:
    // Waits for what goes on in the background and takes its result.
    void settle();
    // Writes what is buffered, at once.
    void write_now();
    // Waits for the write under way in lane_, if any; its error.
    plat::Error end_write();
    // Waits for the lines being made, if any (they may still be written).
    void wait_lines();
    void take(plat::Error e)
    {
        if (error_ == 0)
            error_ = e;
    }

    // Progress lines for k counts after from, made into buf[next] and
    // handed to the write lane a full buffer at a time.
    struct Lines {
        OStream* out;
        Count from;
        uint64_t k;
        byte* buf[2];
        unsigned next;
        size_t used;  // bytes of lines in buf[next]
        Transfer write;
        plat::Error error;
    };
    static plat::Error make_lines(void* lines);
    // Hands buf[next] to the write lane; the job's error, if any.
    static plat::Error hand_lines(Lines& j);

    byte* buf_;
    size_t cap_;
    size_t pos_ = 0;
    int lane_ = -1;  // of the writes; -1: every write waits
    byte* spare_ = nullptr;
    Transfer write_{};
    const Transfer* writing_ = nullptr;  // the write under way in lane_
    int lines_lane_ = -1;  // -1: lines are made in the buffer
    Lines lines_{};
    bool making_ = false;  // lines are being made in lines_lane_
};

// Standard output or standard error. Output to a display goes out after
// every insertion; standard error always does, after flushing tie.
class StdStream : public OStream {
public:
    StdStream(plat::Handle h, Console& con, OStream* tie = nullptr);
};

// The output file: created, or truncated in place.
class OutFile : public OStream {
public:
    explicit OutFile(const char* name);
    ~OutFile();
    bool is_open() const { return open_; }
    // Writes out the rest and closes; the first error of the stream's life.
    plat::Error close();

private:
    bool open_ = false;
};

// The input file, read in blocks; where the platform can, the next block
// is read in the background while this one is filtered.
class InFile {
public:
    explicit InFile(const char* name);
    ~InFile();
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    bool is_open() const { return open_; }
    plat::Error error() const { return error_; }
    plat::Handle handle() const { return handle_; }

    const byte* begin() const { return next_; }
    size_t size() const { return static_cast<size_t>(end_ - next_); }
    void consume(const byte* p) { next_ = p; }
    // Reads the next block; false at the end of the file or on an error.
    bool fill();
    // Ends the input here (a Ctrl-Z): nothing more is read.
    void stop()
    {
        ended_ = true;
        next_ = end_;
    }
    void close();

private:
    plat::Handle handle_ = -1;
    plat::Error error_ = 0;
    bool open_ = false;
    bool ended_ = false;
    bool ahead_ = false;  // whether the next block is read in the background
    bool reading_ = false;  // into spare_, as read_
    Transfer read_{};
    byte* buf_;
    byte* spare_;
    const byte* next_;
    const byte* end_;
};

// Copies kin to coot without its tags and returns how many "<" it read:
// with each, it stops at every "<" and returns 1; otherwise it goes on to
// the end of a block that holds any. Returns 0 when the input has ended:
// at its end, at a Ctrl-Z, or on a read or write error.
uint64_t strip_tags(InFile& kin, OStream& coot, bool& tag, bool each);

// Counts k more "<" in tags and writes a progress line for each to out: on
// a display an insertion at a time, each going out at once; else in bulk.
void put_progress(OStream& out, Count& tags, uint64_t k);

}  // namespace tagsnip
