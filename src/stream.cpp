#include "stream.hpp"

namespace tagsnip {

namespace {

// The background lanes: one per stream that has work there.
enum : int { in_lane, out_lane, std_lane, lines_lane };
static_assert(lines_lane < plat::lanes, "a lane for each");

// One input file, one output file and the two standard streams per run.
// With background lanes, the buffered streams get a spare buffer to fill
// while the other is written (or read), and standard output two more for
// its progress lines.
constexpr size_t bufs = plat::background ? 2 : 1;
alignas(64) byte in_buf[bufs][plat::in_block];
alignas(64) byte out_buf[bufs][plat::out_block + kStripSlack];
alignas(64) byte std_out_buf[bufs][plat::std_block];
alignas(64) byte std_lines_buf[bufs][plat::background ? plat::std_block : 1];
byte std_err_buf[256];

size_t min(size_t a, size_t b) { return a < b ? a : b; }

}  // namespace

OStream& OStream::operator<<(const char* s)
{
    put_text(s, length(s));
    inserted();
    return *this;
}

void OStream::put_text(const char* s, size_t n)
{
    if (tie_)
        tie_->flush();
    while (n != 0 && error_ == 0) {
        if (room() < 2 && !spill())
            return;
        size_t k = min(n, room() / 2);
        commit(encode_text(s, k, put_ptr()));
        s += k;
        n -= k;
    }
}

void OStream::put_raw(const char* s, size_t n)
{
    if (tie_)
        tie_->flush();
    while (n != 0 && error_ == 0) {
        if (room() == 0 && !spill())
            return;
        size_t k = min(n, room());
        __builtin_memcpy(put_ptr(), s, k);
        pos_ += k;
        s += k;
        n -= k;
    }
}

bool OStream::flush()
{
    // Waited for either way: no lane needed for the last of it.
    settle();
    write_now();
    return error_ == 0;
}

bool OStream::spill()
{
    if (!plat::background || lane_ < 0 || error_ != 0 || pos_ == 0) {
        write_now();
        return error_ == 0;
    }
    settle();
    if (error_ == 0) {
        write_ = Transfer{handle_, buf_, pos_, 0, 0};
        plat::run_begin(lane_, Transfer::write, &write_);
        writing_ = &write_;
        byte* b = buf_;
        buf_ = spare_;
        spare_ = b;
    }
    pos_ = 0;
    return error_ == 0;
}

void OStream::write_now()
{
    if (error_ == 0 && pos_ != 0) {
        error_ = plat::write(handle_, buf_, pos_);
        if (shown_)
            shown_->touch();
    }
    pos_ = 0;
}

void OStream::wait_lines()
{
    if (plat::background && making_) {
        making_ = false;
        plat::run_end(lines_lane_);
        take(lines_.error);
    }
}

void OStream::settle()
{
    if (!plat::background)
        return;
    wait_lines();
    if (lines_.used != 0 && error_ == 0)
        take(hand_lines(lines_));
    take(end_write());
}

plat::Error OStream::end_write()
{
    if (!plat::background || writing_ == nullptr)
        return 0;
    plat::run_end(lane_);
    plat::Error e = writing_->error;
    writing_ = nullptr;
    return e;
}

void OStream::lines_behind(int lane, byte* buf0, byte* buf1)
{
    lines_lane_ = lane;
    lines_.out = this;
    lines_.buf[0] = buf0;
    lines_.buf[1] = buf1;
}

void OStream::put_lines(Count& tags, uint64_t k)
{
    // A few lines are made at once, in the buffer; lines made in the
    // background before them still go first (settle() sees to that).
    constexpr uint64_t few = 1024;
    if (!plat::background || lines_lane_ < 0 || k < few) {
        while (good()) {
            byte* p = put_ptr();
            commit(progress_lines(tags, k, p, p + room()));
            if (k == 0)
                return;
            spill();
        }
        for (; k != 0; --k)  // a failed stream still counts
            ++tags;
        return;
    }
    wait_lines();
    spill();  // what is buffered goes first
    lines_.from = tags;
    lines_.k = k;
    tags = Count(tags.value() + k);
    if (error_ == 0) {
        plat::run_begin(lines_lane_, make_lines, &lines_);
        making_ = true;
    }
}

// In the background: the stream's own fields are not touched meanwhile,
// but for writing_, which it only reads after waiting for this job.
plat::Error OStream::make_lines(void* lines)
{
    Lines& j = *static_cast<Lines*>(lines);
    j.error = 0;
    for (;;) {
        byte* buf = j.buf[j.next];
        j.used = static_cast<size_t>(progress_lines(j.from, j.k, buf + j.used, buf + j.out->cap_) - buf);
        if (j.k == 0)
            return 0;  // the rest of the buffer waits for more
        if ((j.error = hand_lines(j)) != 0)
            return j.error;
    }
}

plat::Error OStream::hand_lines(Lines& j)
{
    OStream& s = *j.out;
    // The other buffer may still be being written.
    if (plat::Error e = s.end_write())
        return e;
    j.write = Transfer{s.handle_, j.buf[j.next], j.used, 0, 0};
    plat::run_begin(s.lane_, Transfer::write, &j.write);
    s.writing_ = &j.write;
    j.next ^= 1;
    j.used = 0;
    return 0;
}

StdStream::StdStream(plat::Handle h, Console& con, OStream* tie)
    : OStream(h == plat::std_err ? std_err_buf : std_out_buf[0],
              h == plat::std_err ? sizeof std_err_buf : sizeof std_out_buf[0])
{
    handle_ = h;
    tie_ = tie;
    bool display = plat::is_display(h);
    unitbuf_ = display || h == plat::std_err;
    if (display)
        shown_ = &con;
    if (!unitbuf_ && plat::background) {
        write_behind(std_lane, std_out_buf[bufs - 1]);
        lines_behind(lines_lane, std_lines_buf[0], std_lines_buf[bufs - 1]);
    }
}

OutFile::OutFile(const char* name) : OStream(out_buf[0], plat::out_block)
{
    error_ = plat::create_output(name, handle_);
    open_ = error_ == 0;
    if (plat::background)
        write_behind(out_lane, out_buf[bufs - 1]);
}

OutFile::~OutFile()
{
    close();
}

plat::Error OutFile::close()
{
    if (open_) {
        flush();
        plat::Error e = plat::close(handle_);
        if (error_ == 0)
            error_ = e;
        open_ = false;
    }
    return error_;
}

plat::Error Transfer::read(void* transfer)
{
    Transfer& t = *static_cast<Transfer*>(transfer);
    return t.error = plat::read(t.h, t.buf, t.n, t.got);
}

plat::Error Transfer::write(void* transfer)
{
    Transfer& t = *static_cast<Transfer*>(transfer);
    return t.error = plat::write(t.h, t.buf, t.n);
}

InFile::InFile(const char* name) : buf_(in_buf[0]), spare_(in_buf[bufs - 1]), next_(buf_), end_(buf_)
{
    error_ = plat::open_input(name, handle_);
    open_ = error_ == 0;
    // Only a regular file is read ahead: a read elsewhere may wait for
    // input that is never needed.
    ahead_ = open_ && plat::background && plat::is_file(handle_);
}

InFile::~InFile()
{
    close();
}

bool InFile::fill()
{
    if (!open_ || error_ != 0 || ended_)
        return false;
    size_t got = 0;
    if (reading_) {
        reading_ = false;
        plat::run_end(in_lane);
        error_ = read_.error;
        got = read_.got;
        byte* b = buf_;
        buf_ = spare_;
        spare_ = b;
    } else {
        error_ = plat::read(handle_, buf_, plat::in_block, got);
    }
    next_ = buf_;
    end_ = buf_ + got;
    // A short block is most likely the last: nothing to read ahead.
    if (got == plat::in_block && error_ == 0 && ahead_) {
        read_ = Transfer{handle_, spare_, plat::in_block, 0, 0};
        plat::run_begin(in_lane, Transfer::read, &read_);
        reading_ = true;
    }
    return got != 0;
}

void InFile::close()
{
    if (open_) {
        if (reading_) {
            plat::run_end(in_lane);
            reading_ = false;
        }
        plat::close(handle_);
    }
    open_ = false;
}

void put_progress(OStream& out, Count& tags, uint64_t k)
{
    if (!out.immediate()) {
        out.put_lines(tags, k);
        return;
    }
    for (; k != 0; --k) {
        ++tags;
        out << tags << msg::progress;
    }
}

uint64_t strip_tags(InFile& kin, OStream& coot, bool& tag, bool each)
{
    // Below this much room the output is written out before filtering on.
    constexpr size_t min_room = 2 * 4096;
    uint64_t lts = 0;
    while (coot.good()) {
        if (kin.size() == 0 && !kin.fill())
            break;
        if (coot.room() < min_room && !coot.spill())
            break;
        const byte* p = kin.begin();
        byte* o = coot.put_ptr();
        const byte* end = p + min(kin.size(), coot.room() / 2);
        Stop stop = each ? strip(p, end, o, tag) : strip_all(p, end, o, tag, lts);
        kin.consume(p);
        coot.commit(o);
        if (stop == Stop::tag)
            return 1;
        if (stop == Stop::end)
            kin.stop();
        if (lts != 0 && kin.size() == 0)
            break;
    }
    return lts;
}

}  // namespace tagsnip
