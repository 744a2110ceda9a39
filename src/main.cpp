// tagsnip: copy a text or HTML file without its tags, counting them.
#include "console.hpp"
#include "copy.hpp"
#include "core/cmdline.hpp"
#include "core/filter.hpp"
#include "core/identity.hpp"
#include "core/text.hpp"
#include "files.hpp"
#include "platform.hpp"
#include "settings.hpp"
#include "stream.hpp"

using namespace tagsnip;

namespace {

constexpr int exit_ok = 0;
constexpr int exit_usage = 1;
constexpr int exit_error = 2;

// The streams' memory. The input is read and filtered in the pipeline's
// blocks, and the output written from them. Standard output's writer, in
// a thread of its own, writes one buffer while the next fills, and makes
// the progress lines in one of its own.
constexpr unsigned bufs = settings::threads ? 2 : 1;
alignas(64) byte out_mem[OutFile::kBufferMin];
alignas(64) byte std_mem[bufs][settings::std_block];
alignas(64) byte lines_mem[settings::threads ? settings::lines_block : 1];
byte err_mem[settings::err_block];
constexpr size_t block_out = 2 * settings::in_block + kStripSlack;
alignas(64) byte blocks_in[settings::blocks][settings::in_block];
alignas(64) byte blocks_out[settings::blocks][block_out];

static_assert(settings::in_block != 0, "a block of input");
static_assert(!settings::threads || settings::blocks >= 2, "a block held while the next is taken");
static_assert(settings::blocks >= 2 || settings::write_align == 1, "one block: none held back for alignment");
static_assert(settings::std_block >= OStream::kRoomMin && settings::std_block >= kProgressSpan &&
                  settings::err_block >= OStream::kRoomMin,
              "room for an insertion's part, and for a progress line");

// Why a run stops before its end: "TAGSNIP: <what><name>[: <reason>]".
struct Failure {
    Text what;
    const char* name;
    plat::Error e;
};
constexpr Failure none{Text{nullptr, 0, 0}, nullptr, 0};

bool failed(const Failure& f)
{
    return f.what.s != nullptr;
}

int fail(OStream& cerr, const Failure& f)
{
    Name name{f.name, settings::names};
    Text empty = f.name[0] == '\0' ? msg::empty_name : Text{"", 0, 0};
    if (f.e != 0)
        cerr.put(msg::prefix, f.what, name, empty, msg::colon, plat::reason(f.e), msg::newline);
    else
        cerr.put(msg::prefix, f.what, name, empty, msg::newline);
    return exit_error;
}

// Standard output's own failure, if any, decides the status at the end of
// a run that went well; after another failure it adds no second message.
int finish(OStream& cout, OStream& cerr, int status)
{
    plat::Error e = cout.flush() ? plat::close_std_out() : cout.error();
    if (e != 0 && status == exit_ok) {
        cerr.put(msg::prefix, msg::error_writing, msg::standard_output, msg::colon, plat::reason(e),
                 msg::newline);
        return exit_error;
    }
    return status;
}

// A handle, and how a failure to identify its file is told.
struct Identified {
    plat::Handle h;
    Text unknown;
    const char* name;
};

Failure identified(const Identified& a, Identity& x)
{
    if (plat::Error e = plat::identify(a.h, x))
        return Failure{a.unknown, a.name, e};
    return none;
}

// The input as the checks on the files the run writes need it: what the
// system says of it, and of the files that hold its file system, asked
// once, where a file the run writes could be one of them.
struct Input {
    const char* name;
    plat::Handle h = plat::no_handle;
    Identity id;
    bool asked = false;
    Identity under[settings::holders];
    unsigned n = 0;
};

// Whether x, a file the run writes, holds the input's file system: only a
// stored file that was there before the run can.
Failure held(Input& in, const Identity& x, bool& holding)
{
    holding = false;
    if (x.kind != Identity::storage || x.made)
        return none;
    if (!in.asked) {
        if (plat::Error e = plat::beneath(in.h, in.under, settings::holders, in.n))
            return Failure{msg::cannot_tell_holders, in.name, e};
        in.asked = true;
    }
    holding = holds(x, in.under, in.n);
    return none;
}

// How a file is refused (named name) where it is another: is where the
// system says so, may where nothing proves two files.
struct Refusal {
    Text is, may;
    const char* name;
};

// The refusal where a and b are, or may be, one stored file, or one pipe
// (where pipes is true); a terminal or a device shared is fine.
Failure apart(const Identity& a, const Identity& b, bool pipes, const Refusal& r)
{
    Shared shared = decide(a, b);
    if (shared == Shared::storage || (pipes && shared == Shared::pipe))
        return Failure{r.is, r.name, 0};
    if (shared == Shared::maybe)
        return Failure{r.may, r.name, 0};
    return none;
}

// Standard output (0) or standard error (1).
Identified std_stream(int i)
{
    return i == 0 ? Identified{plat::std_out(), msg::cannot_identify_std, msg::standard_output.s}
                  : Identified{plat::std_err(), msg::cannot_identify_std, msg::standard_error.s};
}

// Refuses the input where standard output or standard error goes to its
// file, or to the storage that holds it: the progress lines or a message
// would be written into it. A pipe is refused too: the run would hold
// open the end it waits for the end of, for ever.
Failure check_input(Input& in)
{
    const Refusal refusals[] = {{msg::input_is_stdout, msg::input_may_be_stdout, in.name},
                                {msg::input_is_stderr, msg::input_may_be_stderr, in.name}};
    const Text holding_text[] = {msg::stdout_holds, msg::stderr_holds};
    for (int i = 0; i < 2; ++i) {
        Identity s;
        Failure f = identified(std_stream(i), s);
        if (!failed(f))
            f = apart(s, in.id, true, refusals[i]);
        bool holding = false;
        if (!failed(f))
            f = held(in, s, holding);
        if (!failed(f) && holding)
            f = Failure{holding_text[i], in.name, 0};
        if (failed(f))
            return f;
    }
    return none;
}

// Refuses the output, open as h (made by this run or not), where it is
// the input, the storage that holds the input, or the file that standard
// output or error goes to.
Failure check_output(plat::Handle h, bool made, const char* name, Input& in)
{
    Identity o;
    Failure f = identified({h, msg::cannot_identify, name}, o);
    o.made = made;
    if (!failed(f))
        f = apart(o, in.id, true, {msg::same_file, msg::may_be_same, name});
    bool holding = false;
    if (!failed(f))
        f = held(in, o, holding);
    if (!failed(f) && holding)
        f = Failure{msg::holds_input, name, 0};
    const Refusal refusals[] = {{msg::also_stdout, msg::may_be_stdout, name},
                                {msg::also_stderr, msg::may_be_stderr, name}};
    for (int i = 0; i < 2 && !failed(f); ++i) {
        Identity s;
        f = identified(std_stream(i), s);
        if (!failed(f))
            f = apart(s, o, false, refusals[i]);
    }
    return f;
}

// Opens both files and makes every check on them as opened, before the
// output is emptied, so that a name cannot change under them. The checks
// on the input come before the output is created, and an existing output
// is checked before it is opened for writing too, through a handle that
// writes nothing (a layer may copy a file up to write it); a refusal after
// the output is opened removes a file that this run made. A device given
// as both loses nothing; a stored file or a pipe given as both would lose
// the input or read the output back for ever.
Failure open_files(InFile& kin, Input& in, OutFile& coot, const char* out_name)
{
    if (plat::Error e = kin.open(in.name))
        return Failure{msg::cannot_open, in.name, e};
    Failure f = identified({kin.handle(), msg::cannot_identify, in.name}, in.id);
    if (failed(f))
        return f;
    in.h = kin.handle();
    f = check_input(in);
    if (failed(f))
        return f;
    plat::Handle seen = plat::no_handle;
    if (plat::Error e = plat::look(out_name, seen))
        return Failure{msg::cannot_create, out_name, e};
    if (seen != plat::no_handle) {
        f = check_output(seen, false, out_name, in);
        plat::close(seen);
        if (failed(f))
            return f;
    }
    if (plat::Error e = coot.open(out_name))
        return Failure{msg::cannot_create, out_name, e};
    f = check_output(coot.handle(), coot.created(), out_name, in);
    if (!failed(f)) {
        if (plat::Error e = coot.truncate())
            f = Failure{msg::cannot_create, out_name, e};
    }
    if (failed(f))
        coot.discard();
    return f;
}

// Copies kin to coot without its tags, clearing the screen and showing
// the count at every "<".
Failure filter(InFile& kin, const char* in_name, OutFile& coot, const char* out_name,
               OStream& cout, Console& con, Count& tags)
{
    bool tag = false;
    // Where nothing of the run waits on another program, the next "<" or
    // the end is never long in coming: clears may be a frame apart.
    con.steady(plat::is_file(kin.handle()) && plat::is_file(coot.handle()) &&
               plat::is_file(plat::std_out()));
    // A block at a time. A display follows every "<": its clear and line
    // each, before the next block is read; else a block's lines come
    // after one clear, with nothing shown between them to clear.
    // A clear left out is made once its frame is past, "<" or not.
    const uint64_t each = cout.immediate() ? 1 : ~uint64_t{0};
    for (bool more = true; more;) {
        uint64_t lts = strip_tags(kin, coot, tag, cout.immediate(), con.behind(), more);
        if (lts == 0) {
            if (more)  // else the last clear follows
                con.catch_up();
            continue;
        }
        while (lts != 0) {
            uint64_t k = lts < each ? lts : each;
            con.clrscr();
            put_progress(cout, tags, k);
            tags += k;
            lts -= k;
        }
    }
    if (kin.error() != 0) {
        coot.close();
        return Failure{msg::error_reading, in_name, kin.error()};
    }
    if (plat::Error e = coot.close())
        return Failure{msg::error_writing, out_name, e};
    kin.close();
    return none;
}

}  // namespace

int main(int argc, char** argv)
{
    plat::Error started = plat::start(argc, argv);
    choose_kernel();  // before any thread filters
    Console con;
    Buffer std_bufs[] = {{std_mem[0], sizeof std_mem[0]}, {std_mem[bufs - 1], sizeof std_mem[0]}};
    Buffer err_buf{err_mem, sizeof err_mem};
    StdStream cout(plat::std_out(), std_bufs, bufs, Buffer{lines_mem, sizeof lines_mem}, con);
    StdStream cerr(plat::std_err(), &err_buf, 1, Buffer{nullptr, 0}, con, &cout);
    if (started != 0) {
        cerr.put(msg::prefix, msg::cannot_start, msg::colon, plat::reason(started), msg::newline);
        return exit_error;
    }

    Asked a = argc == 2 ? asked(argv[1], settings::slash_help) : Asked::run;
    if (a == Asked::help)
        cout.put(msg::usage_line, msg::what_it_does, settings::help_more);
    else if (a == Asked::version)
        cout.put(msg::banner_line);
    if (a != Asked::run)
        return finish(cout, cerr, exit_ok);
    if (argc != 3) {
        cerr.put(msg::banner_line, msg::usage_line);
        return finish(cout, cerr, exit_usage);
    }
    const char* in_name = argv[1];
    const char* out_name = argv[2];

    Pipeline::Memory block_mem[settings::blocks];
    for (unsigned i = 0; i < settings::blocks; ++i)
        block_mem[i] = Pipeline::Memory{blocks_in[i], blocks_out[i]};
    Pipeline blocks(block_mem, settings::blocks, settings::in_block, settings::filters);
    InFile kin(blocks);
    Buffer out_buf{out_mem, sizeof out_mem};
    OutFile coot(&out_buf, 1);
    Count tags;
    Input in;
    in.name = in_name;
    Failure f = open_files(kin, in, coot, out_name);
    if (!failed(f))
        f = filter(kin, in_name, coot, out_name, cout, con, tags);
    if (failed(f))
        return finish(cout, cerr, fail(cerr, f));

    con.last();
    cout.put(tags, msg::final_count, msg::closing_banner);
    return finish(cout, cerr, exit_ok);
}
