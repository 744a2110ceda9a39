// The files of a run: the output, written a block at a time, and the
// input, read in blocks by the pipeline.
#pragma once

#include "pipeline.hpp"
#include "stream.hpp"

namespace tagsnip {

// The output file: the blocks' output, written from the blocks themselves.
class OutFile : public OStream {
public:
    // The least its own buffer may be (it holds no block's bytes).
    static constexpr size_t kBufferMin = 2 * kRoomMin;

    OutFile(Buffer* bufs, unsigned count) : OStream(-1, bufs, count, Buffer{nullptr, 0}) {}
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

// The input file, read in blocks by the pipeline: at their offsets where
// it is a regular file, else in order, each when it is needed.
class InFile {
public:
    explicit InFile(Pipeline& blocks) : blocks_(blocks) {}
    ~InFile() { close(); }
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    plat::Error open(const char* name);
    plat::Error error() const { return error_; }
    plat::Handle handle() const { return handle_; }

    // Ends the input here (a Ctrl-Z, or a failed block): nothing more is
    // read.
    void stop(plat::Error e = 0)
    {
        ended_ = true;
        if (error_ == 0)
            error_ = e;
    }
    bool ended() const { return ended_; }
    // The pipeline, reading the file from its start; where each, a block
    // is one read, so that every "<" is shown before the next is read.
    Pipeline& blocks(bool each);
    void close();

private:
    Pipeline& blocks_;
    plat::Handle handle_ = -1;
    plat::Error error_ = 0;
    bool open_ = false;
    bool ended_ = false;
    bool decided_ = false;
};

}  // namespace tagsnip
