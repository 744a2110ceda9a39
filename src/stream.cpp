#include "stream.hpp"

namespace tagsnip {

namespace {

// One input file, one output file and the two standard streams per run.
alignas(64) byte in_buf[plat::in_block];
alignas(64) byte out_buf[plat::out_block + kStripSlack];
alignas(64) byte std_out_buf[plat::std_block];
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
        if (room() < 2 && !flush())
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
        if (room() == 0 && !flush())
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
    if (error_ == 0 && pos_ != 0) {
        error_ = plat::write(handle_, buf_, pos_);
        if (shown_)
            shown_->touch();
    }
    pos_ = 0;
    return error_ == 0;
}

StdStream::StdStream(plat::Handle h, Console& con, OStream* tie)
    : OStream(h == plat::std_err ? std_err_buf : std_out_buf,
              h == plat::std_err ? sizeof std_err_buf : sizeof std_out_buf)
{
    handle_ = h;
    tie_ = tie;
    bool display = plat::is_display(h);
    unitbuf_ = display || h == plat::std_err;
    if (display)
        shown_ = &con;
}

OutFile::OutFile(const char* name) : OStream(out_buf, plat::out_block)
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

InFile::InFile(const char* name) : next_(in_buf), end_(in_buf)
{
    error_ = plat::open_input(name, handle_);
    open_ = error_ == 0;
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
    error_ = plat::read(handle_, in_buf, sizeof in_buf, got);
    next_ = in_buf;
    end_ = in_buf + got;
    return got != 0;
}

void InFile::close()
{
    if (open_)
        plat::close(handle_);
    open_ = false;
}

uint64_t strip_tags(InFile& kin, OStream& coot, bool& tag, bool each)
{
    // Below this much room the output is written out before filtering on.
    constexpr size_t min_room = 2 * 4096;
    uint64_t lts = 0;
    while (coot.good()) {
        if (kin.size() == 0 && !kin.fill())
            break;
        if (coot.room() < min_room && !coot.flush())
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
