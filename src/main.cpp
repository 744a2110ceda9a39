// tagsnip: copy a text or HTML file without its tags, counting them.
#include "core/filter.hpp"
#include "core/text.hpp"
#include "platform.hpp"
#include "settings.hpp"
#include "stream.hpp"

using namespace tagsnip;

namespace {

constexpr int exit_ok = 0;
constexpr int exit_usage = 1;
constexpr int exit_error = 2;

// The streams' memory. A stream that reads or writes in the background
// fills (or filters) a second buffer meanwhile; standard output's writer
// makes the progress lines in one of its own.
constexpr unsigned bufs = settings::threads ? 2 : 1;
alignas(64) byte in_mem[bufs][settings::in_block];
alignas(64) byte out_mem[bufs][settings::out_block + kStripSlack];
alignas(64) byte std_mem[bufs][settings::std_block];
alignas(64) byte lines_mem[settings::threads ? settings::std_block : 1];
byte err_mem[settings::err_block];

// "TAGSNIP: <what><name>[: <reason>]", one line on standard error.
int fail(OStream& cerr, Text what, const char* name, plat::Error e)
{
    if (e != 0)
        cerr.put(msg::prefix, what, Name{name}, msg::colon, plat::reason(e), msg::newline);
    else
        cerr.put(msg::prefix, what, Name{name}, msg::newline);
    return exit_error;
}

// Standard output's own failure, if any, decides the status at the end of
// a run that went well; after another failure it adds no second message.
int finish(OStream& cout, OStream& cerr, int status)
{
    if (!cout.flush() && status == exit_ok) {
        cerr.put(msg::prefix, msg::error_writing, msg::standard_output, msg::colon,
                 plat::reason(cout.error()), msg::newline);
        return exit_error;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    plat::Error started = plat::start(argc, argv);
    Console con;
    Buffer std_bufs[] = {{std_mem[0], sizeof std_mem[0]}, {std_mem[bufs - 1], sizeof std_mem[0]}};
    Buffer err_buf{err_mem, sizeof err_mem};
    StdStream cout(plat::std_out(), std_bufs, bufs, Buffer{lines_mem, sizeof lines_mem}, con);
    StdStream cerr(plat::std_err(), &err_buf, 1, Buffer{nullptr, 0}, con, &cout);
    if (started != 0) {
        cerr.put(msg::prefix, msg::cannot_start, msg::colon, plat::reason(started), msg::newline);
        return exit_error;
    }

    if (argc != 3) {
        cerr.put(msg::banner_line, msg::usage_line);
        return finish(cout, cerr, exit_usage);
    }
    const char* in_name = argv[1];
    const char* out_name = argv[2];

    // Every check is made on the files as opened, before the output is
    // emptied: a name cannot change under them.
    Buffer in_bufs[] = {{in_mem[0], sizeof in_mem[0]}, {in_mem[bufs - 1], sizeof in_mem[0]}};
    InFile kin(in_bufs, bufs);
    if (plat::Error e = kin.open(in_name))
        return finish(cout, cerr, fail(cerr, msg::cannot_open, in_name, e));
    Buffer out_bufs[] = {{out_mem[0], settings::out_block}, {out_mem[bufs - 1], settings::out_block}};
    OutFile coot(out_bufs, bufs);
    if (plat::Error e = coot.open(out_name))
        return finish(cout, cerr, fail(cerr, msg::cannot_create, out_name, e));
    if (plat::same_file(kin.handle(), coot.handle()))
        return finish(cout, cerr, fail(cerr, msg::same_file, out_name, 0));
    // Lines written into a file being read would be read again.
    if (plat::is_file(kin.handle()) && plat::same_file(kin.handle(), cout.handle()))
        return finish(cout, cerr, fail(cerr, msg::input_is_stdout, in_name, 0));
    if (plat::is_file(coot.handle()) && plat::same_file(coot.handle(), cout.handle()))
        return finish(cout, cerr, fail(cerr, msg::also_stdout, out_name, 0));
    if (plat::Error e = coot.truncate())
        return finish(cout, cerr, fail(cerr, msg::cannot_create, out_name, e));

    bool tag = false;
    Count tags;
    // One "<" at a time when the display must follow each; else a block's,
    // with nothing shown between them to clear.
    while (uint64_t lts = strip_tags(kin, coot, tag, cout.immediate())) {
        con.clrscr();
        put_progress(cout, tags, lts);
        tags += lts;
    }

    if (kin.error() != 0) {
        coot.close();
        return finish(cout, cerr, fail(cerr, msg::error_reading, in_name, kin.error()));
    }
    if (plat::Error e = coot.close())
        return finish(cout, cerr, fail(cerr, msg::error_writing, out_name, e));
    kin.close();

    con.clrscr();
    cout.put(tags, msg::final_count, msg::closing_banner);
    return finish(cout, cerr, exit_ok);
}
