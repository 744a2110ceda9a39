#include "files.hpp"

#include "settings.hpp"

namespace tagsnip {

// The output -----------------------------------------------------------------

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

bool OutFile::write(Pipeline::Taken b, size_t from)
{
    const byte* p = b.out() + from;
    size_t n = b.filtered().n - from;
    // Only for an input file of more than one block: for one it is not
    // worth the calls, and a pipe or terminal may end at any block (a run
    // ended by a signal would keep the room).
    if (reserving_ && b.of_a_file() && (size_ != 0 || !b.last()) && size_ + n > reserved_) {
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

Pipeline& InFile::blocks(bool each)
{
    if (!decided_) {
        decided_ = true;
        blocks_.open(handle_, plat::is_file(handle_), !each);
    }
    return blocks_;
}

void InFile::close()
{
    blocks_.stop();
    if (open_)
        plat::close(handle_);
    open_ = false;
}

}  // namespace tagsnip
