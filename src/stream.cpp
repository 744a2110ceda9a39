#include "stream.hpp"

namespace tagsnip {

namespace {

// One input file, one output file and the two standard streams per run.
// Buffered output streams get a second buffer where writes can go on in
// the background.
constexpr size_t bufs = plat::background ? 2 : 1;
alignas(64) byte in_buf[bufs][plat::in_block];
alignas(64) byte out_buf[bufs][plat::out_block + kStripSlack];
alignas(64) byte std_out_buf[bufs][plat::std_block];
byte std_err_buf[256];

template <size_t N>
byte* spare(byte (&b)[bufs][N])
{
    return bufs > 1 ? b[bufs - 1] : nullptr;
}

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
    spill();
    settle();
    return error_ == 0;
}

bool OStream::spill()
{
    if (error_ == 0 && pos_ != 0) {
        if (spare_ != nullptr) {
            settle();
            if (error_ == 0) {
                error_ = plat::write_begin(handle_, buf_, pos_);
                writing_ = true;
                byte* b = buf_;
                buf_ = spare_;
                spare_ = b;
            }
        } else {
            error_ = plat::write(handle_, buf_, pos_);
        }
        if (shown_)
            shown_->touch();
    }
    pos_ = 0;
    return error_ == 0;
}

void OStream::settle()
{
    if (writing_) {
        writing_ = false;
        plat::Error e = plat::write_end(handle_);
        if (error_ == 0)
            error_ = e;
    }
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
    else if (h != plat::std_err)
        spare_ = spare(std_out_buf);
}

OutFile::OutFile(const char* name) : OStream(out_buf[0], plat::out_block, spare(out_buf))
{
    error_ = plat::create_output(name, handle_);
    open_ = error_ == 0;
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

InFile::InFile(const char* name)
    : buf_(in_buf[0]), spare_(spare(in_buf)), next_(buf_), end_(buf_)
{
    error_ = plat::open_input(name, handle_);
    open_ = error_ == 0;
    ahead_ = spare_ != nullptr;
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
        error_ = plat::read_end(handle_, got);
        byte* b = buf_;
        buf_ = spare_;
        spare_ = b;
    } else {
        error_ = plat::read(handle_, buf_, plat::in_block, got);
    }
    next_ = buf_;
    end_ = buf_ + got;
    if (got != 0 && error_ == 0 && ahead_)
        reading_ = ahead_ = plat::read_begin(handle_, spare_, plat::in_block);
    return got != 0;
}

void InFile::close()
{
    if (open_) {
        if (reading_) {
            size_t got;
            plat::read_end(handle_, got);
            reading_ = false;
        }
        plat::close(handle_);
    }
    open_ = false;
}

void put_progress(OStream& out, Count& tags, uint64_t k)
{
    if (!out.immediate()) {
        while (out.good()) {
            byte* p = out.put_ptr();
            out.commit(progress_lines(tags, k, p, p + out.room()));
            if (k == 0)
                return;
            out.spill();
        }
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
        if (lts != 0)
            break;
    }
    return lts;
}

}  // namespace tagsnip
