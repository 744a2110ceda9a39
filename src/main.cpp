// tagsnip: copy a text or HTML file without its tags, counting them.
#include "core/filter.hpp"
#include "core/text.hpp"
#include "platform.hpp"
#include "stream.hpp"

using namespace tagsnip;

namespace {

constexpr int exit_ok = 0;
constexpr int exit_usage = 1;
constexpr int exit_error = 2;

// "TAGSNIP: <what><name>[: <reason>]", one line on standard error.
int fail(OStream& cerr, Text what, const char* name, plat::Error e)
{
    cerr << msg::prefix << what << name;
    if (e != 0)
        cerr << msg::colon << plat::reason(e);
    cerr << msg::newline;
    return exit_error;
}

// Standard output's own failure, if any, decides the status at the end.
int finish(OStream& cout, OStream& cerr, int status)
{
    if (!cout.flush()) {
        cerr << msg::prefix << msg::error_writing << msg::standard_output
             << msg::colon << plat::reason(cout.error()) << msg::newline;
        return exit_error;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    plat::start();
    Console con;
    StdStream cout(plat::std_out, con);
    StdStream cerr(plat::std_err, con, &cout);

    if (argc != 3) {
        cerr << msg::banner_line << msg::usage_line;
        return finish(cout, cerr, exit_usage);
    }
    const char* in_name = argv[1];
    const char* out_name = argv[2];

    InFile kin(in_name);
    if (!kin.is_open())
        return finish(cout, cerr, fail(cerr, msg::cannot_open, in_name, kin.error()));
    if (plat::same_file(kin.handle(), in_name, out_name))
        return finish(cout, cerr, fail(cerr, msg::same_file, out_name, 0));
    OutFile coot(out_name);
    if (!coot.is_open())
        return finish(cout, cerr, fail(cerr, msg::cannot_create, out_name, coot.error()));

    bool tag = false;
    Count tags;
    // One "<" at a time when the display must follow each; else a block's,
    // with nothing shown between them to clear.
    while (uint64_t lts = strip_tags(kin, coot, tag, cout.immediate())) {
        con.clrscr();
        put_progress(cout, tags, lts);
    }

    if (kin.error() != 0) {
        coot.close();
        return finish(cout, cerr, fail(cerr, msg::error_reading, in_name, kin.error()));
    }
    if (coot.close() != 0)
        return finish(cout, cerr, fail(cerr, msg::error_writing, out_name, coot.error()));
    kin.close();

    con.clrscr();
    cout << tags << msg::final_count;
    cout << msg::closing_banner;
    return finish(cout, cerr, exit_ok);
}
