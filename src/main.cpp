// tagsnip: copy a text or HTML file without its tags, counting them.
#include "console.hpp"
#include "core/filter.hpp"
#include "core/identity.hpp"
#include "core/text.hpp"
#include "platform.hpp"
#include "settings.hpp"
#include "stream.hpp"

using namespace tagsnip;

namespace {

constexpr int exit_ok = 0;
constexpr int exit_usage = 1;
constexpr int exit_error = 2;

// The streams' memory. A regular file is read and filtered in the
// pipeline's blocks, anything else a block at a time in in_mem, out_mem.
// Standard output's writer, in a thread of its own, writes one buffer
// while the next fills, and makes the progress lines in one of its own.
constexpr unsigned bufs = settings::threads ? 2 : 1;
alignas(64) byte in_mem[settings::in_block];
alignas(64) byte out_mem[settings::out_block];
alignas(64) byte std_mem[bufs][settings::std_block];
alignas(64) byte lines_mem[settings::threads ? settings::lines_block : 1];
byte err_mem[settings::err_block];
constexpr size_t block_in = settings::threads ? settings::in_block : 1;
constexpr size_t block_out = settings::threads ? 2 * settings::in_block + kStripSlack : 1;
alignas(64) byte blocks_in[settings::blocks][block_in];
alignas(64) byte blocks_out[settings::blocks][block_out];

static_assert(settings::in_block != 0, "a block of input");
static_assert(!settings::threads || settings::blocks >= 2, "a block held while the next is taken");
static_assert(settings::out_block >= OutFile::kBufferMin, "room for the kernels and some input");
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
    if (f.e != 0)
        cerr.put(msg::prefix, f.what, name, msg::colon, plat::reason(f.e), msg::newline);
    else
        cerr.put(msg::prefix, f.what, name, msg::newline);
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

// What a and b share, from what the system says of each and, where that
// does not tell, from a mark made on a's file (a is one the program may
// write to) and looked for through b. Where that cannot be had, the
// failure names the one whose file could not be identified.
Failure compare(const Identified& a, const Identified& b, Shared& shared)
{
    Identity x, y;
    if (plat::Error e = plat::identify(a.h, x))
        return Failure{a.unknown, a.name, e};
    if (plat::Error e = plat::identify(b.h, y))
        return Failure{b.unknown, b.name, e};
    Mark mark = Mark::none;
    if (by_records(x, y) == Told::ask) {
        plat::Handle unknown = a.h;
        if (plat::Error e = plat::probe(a.h, b.h, mark, unknown)) {
            const Identified& u = unknown == a.h ? a : b;
            return Failure{u.unknown, u.name, e};
        }
    }
    shared = decide(x, y, mark);
    return none;
}

// Refuses file h (named name) where it is also the file that standard
// output or standard error goes to: the progress lines or a message would
// be written into it. A terminal or a device shared is fine, and so is a
// pipe, but as the input (pipes true): the run would hold open the end it
// waits for the end of, for ever.
Failure not_standard(plat::Handle h, const char* name, Text is_out, Text is_err, bool pipes)
{
    const Identified std[] = {{plat::std_out(), msg::cannot_identify_std, msg::standard_output.s},
                              {plat::std_err(), msg::cannot_identify_std, msg::standard_error.s}};
    const Text what[] = {is_out, is_err};
    for (int i = 0; i < 2; ++i) {
        Shared shared = Shared::no;
        Failure f = compare(std[i], {h, msg::cannot_identify, name}, shared);
        if (failed(f))
            return f;
        if (shared == Shared::storage || (pipes && shared == Shared::pipe))
            return Failure{what[i], name, 0};
    }
    return none;
}

// Opens both files and makes every check on them as opened, before the
// output is emptied, so that a name cannot change under them. The checks
// on the input come before the output is created; a refusal after it
// removes a file that this run made. A device given as both loses
// nothing; a stored file or a pipe given as both would lose the input or
// read the output back for ever.
Failure open_files(InFile& kin, const char* in_name, OutFile& coot, const char* out_name)
{
    if (plat::Error e = kin.open(in_name))
        return Failure{msg::cannot_open, in_name, e};
    // Lines written into a file being read would be read again.
    Failure f = not_standard(kin.handle(), in_name, msg::input_is_stdout, msg::input_is_stderr, true);
    if (failed(f))
        return f;
    if (plat::Error e = coot.open(out_name))
        return Failure{msg::cannot_create, out_name, e};
    Shared shared = Shared::no;
    f = compare({coot.handle(), msg::cannot_identify, out_name}, {kin.handle(), msg::cannot_identify, in_name},
                shared);
    if (!failed(f))
        f = shared == Shared::storage || shared == Shared::pipe
                ? Failure{msg::same_file, out_name, 0}
                : not_standard(coot.handle(), out_name, msg::also_stdout, msg::also_stderr, false);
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
    // One "<" at a time when the display must follow each; else a block's,
    // with nothing shown between them to clear.
    // A clear left out is made once its frame is past, "<" or not.
    for (bool more = true; more;) {
        uint64_t lts = strip_tags(kin, coot, tag, cout.immediate(), con.behind(), more);
        if (lts == 0) {
            if (more)  // else the last clear follows
                con.catch_up();
            continue;
        }
        con.clrscr();
        put_progress(cout, tags, lts);
        tags += lts;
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

    Pipeline::Memory block_mem[settings::blocks];
    for (unsigned i = 0; i < settings::blocks; ++i)
        block_mem[i] = Pipeline::Memory{blocks_in[i], blocks_out[i]};
    Pipeline blocks(block_mem, settings::blocks, block_in, settings::filters);
    InFile kin(Buffer{in_mem, sizeof in_mem}, settings::threads ? &blocks : nullptr);
    Buffer out_buf{out_mem, sizeof out_mem};
    OutFile coot(&out_buf, 1);
    Count tags;
    Failure f = open_files(kin, in_name, coot, out_name);
    if (!failed(f))
        f = filter(kin, in_name, coot, out_name, cout, con, tags);
    if (failed(f))
        return finish(cout, cerr, fail(cerr, f));

    con.last();
    cout.put(tags, msg::final_count, msg::closing_banner);
    return finish(cout, cerr, exit_ok);
}
