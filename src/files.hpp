// The files of a run: the output, filled by the filter in place, and the
// input, read in blocks.
#pragma once

#include "pipeline.hpp"
#include "stream.hpp"

namespace tagsnip {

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

}  // namespace tagsnip
