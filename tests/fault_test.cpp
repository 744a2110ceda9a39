// The program's streams and main on a platform that injects faults: every
// error path, in the background too, gives its message, status 2, and an
// output that is a correct prefix of the full result (after a failed read,
// the whole of what was read before it).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/filter.hpp"
#include "fault/world.hpp"
#include "settings.hpp"
#include "feed.hpp"
#include "settings.hpp"
#include "copy.hpp"
#include "stream.hpp"

int tagsnip_main(int argc, char** argv);

using fake::Fault;
using tagsnip::byte;
using tagsnip::Count;
using fake::Op;
using tagsnip::feed;
using tagsnip::strip_scalar;

namespace {

const std::string kBanner = TAGSNIP_TEST_BANNER;

std::string report(uint64_t tags, bool final = true)
{
    std::string s;
    for (uint64_t i = 1; i <= tags; ++i)
        s += std::to_string(i) + " HTML tags removed\r\n";
    if (final)
        s += std::to_string(tags) + " HTML codes removed...\r\n\r\n" + kBanner;
    return s;
}

// Many blocks of every kind: text with tags and line ends, a block with
// enough "<" for the writer to make their lines, and text again.
std::string mixed_input()
{
    std::string s;
    for (int i = 0; i < 300; ++i)
        s += "<p class=x>word " + std::to_string(i) + "</p>\r\n";
    s += std::string(6000, '<') + ">";
    for (int i = 0; i < 300; ++i)
        s += "text " + std::to_string(i) + " <b>bold</b>\n";
    return s;
}

struct Outcome {
    int status;
    std::string out;  // the output file
};

Outcome run(const std::vector<std::string>& args)
{
    std::vector<std::string> words = {"tagsnip"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int status = tagsnip_main(static_cast<int>(words.size()), argv.data());
    fake::World& w = fake::world();
    EXPECT_EQ(w.open_handles, 0) << "a file left open";
    EXPECT_EQ(w.reads_after_close, 0) << "a file read after it was closed";
    if (w.threads_joined != w.threads_started) {
        ADD_FAILURE() << "a thread still running at the end";
        // It would run on into the next run's world.
        fflush(stdout);
        _Exit(1);
    }
    for (const auto& [name, f] : w.files)
        EXPECT_EQ(f.reserved, 0u) << name << ": room set aside ahead left untrimmed";
    EXPECT_EQ(w.writes_beside_failed_room, 0) << "room a failed reserve took held on";
    auto it = w.files.find("out.txt");
    return Outcome{status, it == w.files.end() ? std::string() : it->second.data};
}

void setup(const std::string& input, bool threads)
{
    fake::reset();
    fake::world().files["in.htm"].data = input;
    fake::world().threads = threads;
}

bool is_prefix(const std::string& p, const std::string& s)
{
    return s.compare(0, p.size(), p) == 0 && p.size() <= s.size();
}

class Threads : public ::testing::TestWithParam<bool> {};

TEST_P(Threads, CompletedRunGivesTheBytes)
{
    std::string in = mixed_input();
    tagsnip::Result want = feed(strip_scalar, in);
    for (bool regular : {true, false}) {
        for (size_t max_read : {0, 1, 7, 4095}) {
            setup(in, GetParam());
            fake::world().max_read = max_read;
            fake::world().regular = regular;  // else pipes: no pipeline
            Outcome r = run({"in.htm", "out.txt"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, want.out) << "reads of at most " << max_read << (regular ? "" : ", pipes");
            EXPECT_EQ(fake::world().out, report(want.tags));
            EXPECT_EQ(fake::world().err, "");
            // A regular file goes through the pipeline, with its threads
            // where they can be had; anything else is read as it comes.
            EXPECT_EQ(fake::world().reads_at != 0, regular);
            if (regular) {
                EXPECT_EQ(fake::world().threads_started != 0, GetParam());
            }
        }
    }
}

// A file of one block is not worth a thread or a call to set room aside;
// one of two blocks is.
TEST(Blocks, OneBlockTakesNoThreadNorRoomAhead)
{
    constexpr size_t B = settings::in_block;
    for (size_t n : {size_t{1}, B - 1, B + 1}) {
        SCOPED_TRACE(std::to_string(n) + " bytes");
        std::string in(n, 'x');
        setup(in, true);
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(r.out, in);
        bool two = n > B;
        EXPECT_EQ(fake::world().threads_started != 0, two);
        EXPECT_EQ((fake::world().calls[{Op::reserve, "out.txt"}] != 0), two);
    }
}

// Each write of the output file ends where its size is a multiple of
// settings::write_align, where one falls in the block written, the last
// write but one too; the last writes the rest.
TEST_P(Threads, FileWritesEndOnTheAlignment)
{
    constexpr size_t B = settings::in_block;
    static_assert(B > 2 * settings::write_align, "a multiple in every block of text");
    std::string in;
    for (int i = 0; in.size() < 9 * B + 77; ++i)
        in += std::string(static_cast<size_t>(i % 40), 'x') + "\n";  // LF: CR LF, blocks' outputs vary
    tagsnip::Result want = feed(strip_scalar, in);
    setup(in, GetParam());
    Outcome r = run({"in.htm", "out.txt"});
    EXPECT_EQ(r.out, want.out);
    const std::vector<size_t>& sizes = fake::world().write_sizes["out.txt"];
    ASSERT_GE(sizes.size(), 9u);
    size_t at = 0;
    for (size_t i = 0; i + 1 < sizes.size(); ++i) {
        at += sizes[i];
        EXPECT_EQ(at % settings::write_align, 0u) << "write " << i << " ends at " << at;
    }
}

// The blocks' edges of the pipeline (settings::in_block) at every place
// that matters, the blocks filtered and the writes done in any order: the
// same bytes.
TEST_P(Threads, BlockEdgesGiveTheBytes)
{
    constexpr size_t B = settings::in_block;
    const std::string z = "\x1a";
    auto fill = [](size_t n, char c = 'x') { return std::string(n, c); };
    struct Case {
        const char* what;
        std::string in;
    } cases[] = {
        {"a tag across several blocks", fill(B - 3) + "<a" + fill(3 * B, 'y') + ">z" + fill(B)},
        {"Ctrl-Z in the middle block", fill(B) + "<p>" + fill(B / 2) + z + fill(B)},
        {"Ctrl-Z in the middle block inside a tag", fill(B) + "<p" + fill(B / 2) + z + ">" + fill(B)},
        {"CR at a block's end", fill(B - 1) + "\r\n" + fill(B)},
        {"CR at a block's start", fill(B) + "\r\n" + fill(B)},
        {"CR at both edges of a block", fill(B - 1) + "\r" + fill(B - 2) + "\r" + fill(B)},
        {"> first in a block after an open tag", fill(B - 2) + "<a" + ">b" + fill(B)},
        {"> first in a block outside a tag", fill(B) + ">b" + fill(B)},
        {"< last in a block", fill(B - 1) + "<" + "b>c" + fill(B)},
        {"the input a whole number of blocks", fill(B - 1) + "<" + fill(B - 1) + ">"},
        {"a whole block of text", fill(B - 1) + "<" + fill(B, '\n') + ">" + fill(10)},
        {"a last block of one byte", fill(2 * B) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tagsnip::Result want = feed(strip_scalar, c.in);
        // A regular file, its blocks read at their offsets (a while each);
        // a pipe, read in order, in whole blocks and in short reads.
        struct Way {
            bool regular;
            unsigned jitter;
            size_t max_read;
            bool ready;
        } ways[] = {{true, 0, 0, true}, {true, 300, 0, true}, {false, 0, 0, true}, {false, 0, B / 3, true},
                    {false, 0, B / 3, false}};
        for (const Way& w : ways) {
            SCOPED_TRACE(w.regular ? "a regular file" : "a pipe");
            setup(c.in, GetParam());
            fake::world().jitter_us = w.jitter;
            fake::world().regular = w.regular;
            fake::world().max_read = w.max_read;
            fake::world().ready = w.ready;
            Outcome r = run({"in.htm", "out.txt"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, want.out);
            EXPECT_EQ(fake::world().out, report(want.tags));
            EXPECT_EQ(fake::world().reads_at != 0, w.regular);
            if (!w.regular) {  // a pipe may end at any block: no room set aside
                EXPECT_EQ((fake::world().calls[{Op::reserve, "out.txt"}]), 0);
            }
            EXPECT_EQ(fake::world().threads_started != 0, GetParam() && w.regular);
        }
    }
}

// Which message a fault on a call gives.
struct Target {
    const char* what;
    Op op;
    const char* name;
    const char* message;  // before ": Error 5"
    bool file_complete;  // the output file is still complete
};

const Target kTargets[] = {
    {"start", Op::start, "", "TAGSNIP: cannot start", false},
    {"open input", Op::open, "in.htm", "TAGSNIP: cannot open input file in.htm", false},
    {"read input", Op::read, "in.htm", "TAGSNIP: error reading in.htm", false},
    {"open output", Op::open, "out.txt", "TAGSNIP: cannot create output file out.txt", false},
    {"truncate output", Op::truncate, "out.txt", "TAGSNIP: cannot create output file out.txt", false},
    {"write output", Op::write, "out.txt", "TAGSNIP: error writing out.txt", false},
    {"close output", Op::close, "out.txt", "TAGSNIP: error writing out.txt", true},
    {"write standard output", Op::write, fake::kStdout, "TAGSNIP: error writing standard output",
     true},
    {"identify input", Op::identify, "in.htm", "TAGSNIP: cannot identify file in.htm", false},
    {"identify output", Op::identify, "out.txt", "TAGSNIP: cannot identify file out.txt", false},
    {"identify standard output", Op::identify, fake::kStdout, "TAGSNIP: cannot identify standard output",
     false},
    {"identify standard error", Op::identify, fake::kStderr, "TAGSNIP: cannot identify standard error",
     false},
    {"close standard output", Op::close, fake::kStdout, "TAGSNIP: error writing standard output", true},
    {"look at the output", Op::look, "out.txt", "TAGSNIP: cannot create output file out.txt", false},
};

TEST_P(Threads, EveryFaultGivesItsMessageAndAPrefix)
{
    std::string in = mixed_input();
    tagsnip::Result want = feed(strip_scalar, in);
    std::string full_report = report(want.tags);
    for (bool regular : {true, false})
    for (const Target& t : kTargets) {
        SCOPED_TRACE(regular ? "a regular file" : "a pipe");
        for (auto [partial, persistent] : {std::pair<size_t, bool>{0, false}, {3, false}, {0, true}}) {
            // The n-th such call, for every n the run makes; or every one
            // from the n-th on.
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(t.what) + ", call " + std::to_string(n) + ", partial " +
                             std::to_string(partial) + (persistent ? ", and every call after it" : ""));
                setup(in, GetParam());
                fake::world().regular = regular;
                fake::world().faults = {Fault{t.op, t.name, n, 5, partial, persistent}};
                Outcome r = run({"in.htm", "out.txt"});
                if (fake::world().fired == 0) {
                    EXPECT_EQ(r.status, 0);
                    EXPECT_GT(n, 1) << "the call was never made";
                    break;
                }
                // A block read ahead that the file has not: nothing lost.
                if (fake::world().fired == fake::world().fired_past_end) {
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(r.out, want.out);
                    continue;
                }
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(fake::world().err, std::string(t.message) + ": Error 5\r\n");
                EXPECT_EQ(fake::world().err_writes.size(), 1u) << "a message in one write";
                if (t.file_complete) {
                    EXPECT_EQ(r.out, want.out);
                } else if (t.op == Op::read) {
                    // All that was read before the failed read, written
                    // whole.
                    EXPECT_EQ(r.out, feed(strip_scalar, in.substr(0, fake::world().failed_read_at)).out);
                } else {
                    EXPECT_TRUE(is_prefix(r.out, want.out)) << r.out.size() << " bytes";
                }
                EXPECT_TRUE(is_prefix(fake::world().out, full_report));
                if (t.name != std::string(fake::kStdout)) {
                    EXPECT_EQ(fake::world().out.find("HTML codes removed"), std::string::npos);
                }
                if (HasFailure())
                    return;
            }
        }
    }
}

// A fault the run works round: the n-th such call failing (and, with
// f.persistent, every one after it), for each n until none fails; the run
// completes with the same bytes.
void worked_round(const char* what, const std::string& in, Fault f, bool threads, unsigned jitter_us = 0)
{
    tagsnip::Result want = feed(strip_scalar, in);
    for (f.nth = 1;; ++f.nth) {
        SCOPED_TRACE(what + std::string(" ") + std::to_string(f.nth) +
                     (f.persistent ? " and every one after it" : ""));
        setup(in, threads);
        fake::world().jitter_us = jitter_us;
        fake::world().faults = {f};
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(fake::world().out, report(want.tags));
        if (fake::world().fired == 0 || ::testing::Test::HasFailure())
            break;
    }
}

// A thread that cannot be had, for whichever stream asks: that work is
// done in the caller, with the same bytes.
TEST_P(Threads, AnyThreadRefusedStillGivesTheBytes)
{
    std::string in = mixed_input() + std::string(20000, 'x') + mixed_input();
    for (bool persistent : {false, true})
        worked_round("thread start", in, Fault{Op::thread, "", 0, 11, 0, persistent}, GetParam(), 100);
}

// Room that cannot be set aside ahead, at any of the output's writes: the
// writes go on without, with the same bytes.
TEST_P(Threads, RoomNotSetAsideStillGivesTheBytes)
{
    worked_round("reserve", mixed_input() + mixed_input(), Fault{Op::reserve, "out.txt", 0, 95}, GetParam());
}

// The pipeline's threads have ended before its file is closed, however
// the run ends: at a Ctrl-Z in the first block, or at an output error.
TEST_P(Threads, FilterThreadsEndBeforeTheFileIsClosed)
{
    std::string big = mixed_input() + mixed_input();
    struct Case {
        const char* what;
        std::string input;
        std::vector<Fault> faults;
        int status;
    } cases[] = {
        {"Ctrl-Z in the first block", std::string(100, 'a') + "\x1a" + big, {}, 0},
        {"output error midway", big, {Fault{Op::write, "out.txt", 3, 28, 0, true}}, 2},
        {"standard output error midway", big, {Fault{Op::write, fake::kStdout, 1, 28, 0, true}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setup(c.input, GetParam());
        fake::world().jitter_us = 1000;
        fake::world().faults = c.faults;
        EXPECT_EQ(run({"in.htm", "out.txt"}).status, c.status);
    }
}

// On one processor the pipeline's blocks are filtered, and standard
// output's lines written, in the caller: no thread at all. On more, a
// filter a processor beside the caller's and the lines' writer's, where
// that runs (a block's lines are many), up to two: the same bytes.
TEST(Processors, AFilterAProcessorBesideTheBusyOnes)
{
    std::string lines = mixed_input() + mixed_input();
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + " of text and a > or two\n";
    struct Case {
        const char* input_name;
        const std::string& input;
        unsigned processors;
        int threads;  // started
    } cases[] = {
        {"lines", lines, 1, 0}, {"lines", lines, 2, 1}, {"lines", lines, 3, 2},
        {"lines", lines, 4, 3}, {"lines", lines, 8, 3}, {"text", text, 1, 0},
        {"text", text, 2, 1},   {"text", text, 3, 2},   {"text", text, 8, 2},
    };
    static_assert(settings::filters == 2, "two filters at most");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input_name) + " on " + std::to_string(c.processors) + " processors");
        tagsnip::Result want = feed(strip_scalar, c.input);
        setup(c.input, true);
        fake::world().processors = c.processors;
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(fake::world().out, report(want.tags));
        EXPECT_NE(fake::world().reads_at, 0);  // through the pipeline still
        EXPECT_EQ(fake::world().threads_started, c.threads);
    }
}

// What the null device would throw away is not made: no progress lines,
// and no writer's thread for them, whose processor a filter then has.
TEST(Processors, NoLinesMadeForTheNullDevice)
{
    std::string in = mixed_input() + mixed_input();
    tagsnip::Result want = feed(strip_scalar, in);
    setup(in, true);
    fake::world().processors = 2;
    fake::world().out_null = true;
    Outcome r = run({"in.htm", "out.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(fake::world().out, report(want.tags).substr(report(want.tags, false).size()));
    EXPECT_EQ(fake::world().threads_started, 1) << "one filter";
}

INSTANTIATE_TEST_SUITE_P(Fault, Threads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "threads" : "no_threads";
                         });

TEST(Refusals, CheckedOnTheOpenedFiles)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* out_file;  // standard output is this file
        const char* err_file;  // standard error is this file
        const char* message;
    } cases[] = {
        {"same file", {"in.htm", "in.htm"}, "", "", "TAGSNIP: input and output are the same file: in.htm\r\n"},
        {"output is standard output", {"in.htm", "out.txt"}, "out.txt", "",
         "TAGSNIP: output file is also standard output: out.txt\r\n"},
        {"input is standard output", {"in.htm", "out.txt"}, "in.htm", "",
         "TAGSNIP: input file is also standard output: in.htm\r\n"},
        {"output is standard error", {"in.htm", "out.txt"}, "", "out.txt",
         "TAGSNIP: output file is also standard error: out.txt\r\n"},
        {"input is standard error", {"in.htm", "out.txt"}, "", "in.htm",
         "TAGSNIP: input file is also standard error: in.htm\r\n"},
        {"read-only output", {"in.htm", "ro.txt"}, "", "",
         "TAGSNIP: cannot create output file ro.txt: Error 13\r\n"},
        // Refused before the output is made.
        {"input is standard output, new output", {"in.htm", "new.txt"}, "in.htm", "",
         "TAGSNIP: input file is also standard output: in.htm\r\n"},
        {"input is standard error, new output", {"in.htm", "new.txt"}, "", "in.htm",
         "TAGSNIP: input file is also standard error: in.htm\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup("<b>x</b>", true);
        fake::World& w = fake::world();
        w.files["ro.txt"] = fake::File{"keep", true, false};
        w.files["out.txt"].data = "keep";
        w.out_file = c.out_file;
        w.err_file = c.err_file;
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2);
        // The message goes where standard error goes, into that file if so.
        std::string err = c.err_file[0] != '\0' ? w.files[c.err_file].data : w.err;
        std::string before = std::string(c.err_file) == "in.htm" ? "<b>x</b>" : c.err_file[0] != '\0' ? "keep" : "";
        EXPECT_EQ(err, before + c.message);
        if (std::string(c.err_file) != "in.htm") {
            EXPECT_EQ(w.files["in.htm"].data, "<b>x</b>");
        }
        EXPECT_EQ(w.files["ro.txt"].data, "keep");
        if (c.out_file[0] != '\0') {
            EXPECT_EQ(w.files["out.txt"].data, "keep");
        }
        EXPECT_EQ(w.files.count("new.txt"), 0u) << "a refused run made its output";
    }
}

// A same-file query that fails refuses the run, before the output is
// emptied; an output that the run made is removed again.
TEST(Refusals, IdentityUnknownLeavesEveryFileAsItWas)
{
    // Each query names the file it could not identify.
    const std::pair<const char*, const char*> kQueried[] = {
        {"in.htm", "file in.htm"},
        {"out.txt", "file out.txt"},
        {fake::kStdout, "standard output"},
        {fake::kStderr, "standard error"},
    };
    for (bool exists : {false, true}) {
        for (auto [name, shown] : kQueried) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(name) + ", query " + std::to_string(n) +
                             (exists ? ", output exists" : ", new output"));
                setup("<b>x</b>", true);
                fake::World& w = fake::world();
                if (exists)
                    w.files["out.txt"].data = "keep";
                w.faults = {Fault{Op::identify, name, n, 5}};
                Outcome r = run({"in.htm", "out.txt"});
                if (w.fired == 0) {
                    EXPECT_EQ(r.status, 0);
                    EXPECT_GT(n, 1);
                    break;
                }
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(w.err, "TAGSNIP: cannot identify " + std::string(shown) + ": Error 5\r\n");
                EXPECT_EQ(w.files["in.htm"].data, "<b>x</b>");
                if (exists) {
                    EXPECT_EQ(w.files["out.txt"].data, "keep");
                } else {
                    EXPECT_EQ(w.files.count("out.txt"), 0u) << "the new output left behind";
                }
                EXPECT_EQ(w.out, "");
                if (HasFailure())
                    return;
            }
        }
    }
}

// The checks are made on the files as opened: a name that names another
// file once it has been opened makes no difference.
TEST(Refusals, NameSwappedAfterTheOpenChangesNothing)
{
    for (const char* swapped : {"out.txt", "in.htm"}) {
        SCOPED_TRACE(std::string(swapped) + " made to name the other file once opened");
        setup("<b>x</b>y", true);
        fake::World& w = fake::world();
        w.files["out.txt"].data = "old";
        std::string other = std::string(swapped) == "out.txt" ? "in.htm" : "out.txt";
        w.after_open = [swapped, other](const std::string& name) {
            if (name == swapped)
                fake::world().links[swapped] = other;
        };
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(w.files["in.htm"].data, "<b>x</b>y");
        EXPECT_EQ(r.out, "xy");
    }
    // Named so at the open: refused.
    setup("<b>x</b>y", true);
    fake::world().links["out.txt"] = "in.htm";
    Outcome r = run({"in.htm", "out.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(fake::world().err, "TAGSNIP: input and output are the same file: out.txt\r\n");
    EXPECT_EQ(fake::world().files["in.htm"].data, "<b>x</b>y");
}

TEST(Messages, OneLineWhenTwoThingsFail)
{
    // The output file fails, and standard output with it: the first
    // failure is the one reported.
    for (bool threads : {false, true}) {
        setup(mixed_input(), threads);
        fake::world().faults = {Fault{Op::write, "out.txt", 2, 5}, Fault{Op::write, fake::kStdout, 1, 28}};
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(fake::world().err, "TAGSNIP: error writing out.txt: Error 5\r\n");
    }
}

TEST(Messages, NamesShownWithTheirControlBytesEscaped)
{
    setup("", true);
    Outcome r = run({"a\x1b]0;title\x07 b\\c\x7f\xc3\xa9\n", "out.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(fake::world().err,
              "TAGSNIP: cannot open input file a\\x1B]0;title\\x07 b\\c\\x7F\xc3\xa9\\x0A: Error 2\r\n");
}

TEST(Messages, UsageInOneWriteAndStatusOne)
{
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"a"}, {"a", "b", "c"}}) {
        setup("", true);
        EXPECT_EQ(run(args).status, 1);
        EXPECT_EQ(fake::world().err, kBanner + "\r\nUsage: TAGSNIP [INPUT FILE] [OUTPUTFILE]");
        EXPECT_EQ(fake::world().err_writes.size(), 1u);
        EXPECT_EQ(fake::world().files.count("out.txt"), 0u);
    }
}

// Progress lines in bulk are written in parts that end where the file's
// size is a multiple of settings::write_align, a line cut where one falls
// in it, but for the last part of a call or of a run (runs of 100 lines
// here); the same bytes as ever, whole at each call's end, where a call
// ends past a multiple too.
TEST(Streams, LinesWrittenInPartsEndingOnTheAlignment)
{
    constexpr size_t A = settings::write_align;
    fake::reset();
    fake::world().threads = false;  // each call's lines written as it returns
    std::vector<byte> mem(512), lines(100 * tagsnip::kProgressSpan);
    std::string want = "start\r\n";
    std::set<size_t> ends = {want.size()};  // where a part may end anywhere
    auto line = [](uint64_t i) { return std::to_string(i) + " HTML tags removed\r\n"; };
    {
        tagsnip::Console con;
        tagsnip::Buffer buf{mem.data(), mem.size()};
        tagsnip::StdStream out(plat::std_out(), &buf, 1, tagsnip::Buffer{lines.data(), lines.size()}, con);
        out.put(tagsnip::text("start\n"));
        uint64_t from = 0;
        for (uint64_t least : {3000u, 1024u, 5000u}) {
            // At least that many lines, the last across a multiple.
            uint64_t k = least;
            size_t end = want.size();
            for (uint64_t i = from + 1; i <= from + k; ++i)
                end += line(i).size();
            while (end % A >= line(from + k).size() || end % A == 0)
                end += line(from + ++k).size();
            tagsnip::put_progress(out, Count(from), k);
            for (uint64_t i = from + 1; i <= from + k; ++i) {
                want += line(i);
                if (i % 100 == 99)
                    ends.insert(want.size());
            }
            from += k;
            ends.insert(want.size());
            EXPECT_EQ(fake::world().out, want) << "after the lines up to " << from;
        }
    }
    EXPECT_EQ(fake::world().out, want);
    size_t at = 0, aligned = 0;
    for (const std::string& w : fake::world().out_writes) {
        at += w.size();
        if (at % A == 0)
            ++aligned;
        else
            EXPECT_EQ(ends.count(at), 1u) << "a write ends at " << at;
    }
    EXPECT_GT(aligned, want.size() / A / 2);
}

// A count's digits are copied a whole block at a time: the stream makes
// room for the block, not just for the digits, however near the end of its
// buffer the count falls (the buffer ends at a page that cannot be touched).
TEST(Streams, CountsAndLinesNearTheEndOfTheBuffer)
{
    constexpr size_t cap = 256;
    std::vector<byte> fallback;
    byte* mem = tagsnip::guarded(tagsnip::Region::out, cap, fallback);
    for (size_t fill = cap - 2 * Count::kBlock; fill <= cap; ++fill) {
        for (bool lines : {false, true}) {
            SCOPED_TRACE(std::to_string(fill) + " bytes before" + (lines ? ", progress lines" : ", a count"));
            fake::reset();
            {
                tagsnip::Console con;
                tagsnip::Buffer buf{mem, cap};
                tagsnip::StdStream out(plat::std_out(), &buf, 1, tagsnip::Buffer{nullptr, 0}, con);
                std::string text(fill, 'a');
                out.put(text.c_str());
                if (lines)
                    tagsnip::put_progress(out, Count(6), 3);
                else
                    out.put(Count(7), Count(12345678901234567890u));
            }
            std::string want = std::string(fill, 'a') +
                               (lines ? "7 HTML tags removed\r\n8 HTML tags removed\r\n9 HTML tags removed\r\n"
                                      : "712345678901234567890");
            EXPECT_EQ(fake::world().out, want);
        }
    }
    // A text's LFs become CR LF: it needs twice its length.
    constexpr tagsnip::Text lfs = tagsnip::text("a\nb\nc\nd\n");
    for (size_t fill = cap - 2 * lfs.n - 2; fill <= cap; ++fill) {
        SCOPED_TRACE(std::to_string(fill) + " bytes before a text with LFs");
        fake::reset();
        {
            tagsnip::Console con;
            tagsnip::Buffer buf{mem, cap};
            tagsnip::StdStream out(plat::std_out(), &buf, 1, tagsnip::Buffer{nullptr, 0}, con);
            out.put(std::string(fill, 'a').c_str(), lfs);
        }
        EXPECT_EQ(fake::world().out, std::string(fill, 'a') + "a\r\nb\r\nc\r\nd\r\n");
    }
}

TEST(Display, EachLineInOneWriteAfterItsClear)
{
    setup("a<b>c<d>e", true);
    fake::world().out_display = true;
    Outcome r = run({"in.htm", "out.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ace");
    EXPECT_EQ(fake::world().display,
              "<CLS>1 HTML tags removed\r\n<CLS>2 HTML tags removed\r\n<CLS>2 HTML codes removed...\r\n\r\n" +
                  kBanner);
    std::vector<std::string> writes = {"1 HTML tags removed\r\n", "2 HTML tags removed\r\n",
                                       "2 HTML codes removed...\r\n\r\n" + kBanner};
    EXPECT_EQ(fake::world().out_writes, writes);
    EXPECT_EQ(fake::world().threads_started, 0);
}

TEST(Display, FailingDisplayReportedAtTheEnd)
{
    // Every write to the display may fail: the output file is still
    // finished, and the failure reported once, at the end.
    std::string in = mixed_input();
    for (int n : {1, 2, 500}) {
        setup(in, true);
        fake::world().out_display = true;
        fake::world().faults = {Fault{Op::write, fake::kStdout, n, 5}};
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, feed(strip_scalar, in).out);
        EXPECT_EQ(fake::world().err, "TAGSNIP: error writing standard output: Error 5\r\n");
    }
}

TEST(Display, ClearsGoOnOnceItFailed)
{
    // The lines before the failing one, each after its clear; then the
    // clears alone, at every "<" and at the end: others may draw there.
    for (int n : {1, 2, 7}) {
        setup(std::string(20, '<'), true);
        fake::world().out_display = true;
        fake::world().faults = {Fault{Op::write, fake::kStdout, n, 5}};
        EXPECT_EQ(run({"in.htm", "out.txt"}).status, 2);
        std::string shown;
        for (int i = 1; i < n; ++i)
            shown += "<CLS>" + std::to_string(i) + " HTML tags removed\r\n";
        for (int i = n; i <= 21; ++i)
            shown += "<CLS>";
        EXPECT_EQ(fake::world().display, shown) << "failing write " << n;
    }
}

TEST(Display, ClearNotMadeIsMadeAtTheNextOne)
{
    // Standard output to a pipe: a clear at the block's "<" and the last. A
    // console not the program's at first (a job in the background) is
    // cleared at the next chance, here before the report.
    for (int refused : {0, 1}) {
        setup("<a>1<b>2", true);
        fake::world().clears_refused = refused;
        EXPECT_EQ(run({"in.htm", "out.txt"}).status, 0);
        EXPECT_EQ(fake::world().display, refused ? "<CLS>" : "<CLS><CLS>") << refused << " refused";
        EXPECT_EQ(fake::world().out, report(2));
    }
}

TEST(Display, ManyTagsStillOneLineAtATime)
{
    setup(std::string(3000, '<'), true);
    fake::world().out_display = true;
    Outcome r = run({"in.htm", "out.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fake::world().out, report(3000));
    EXPECT_EQ(fake::world().out_writes.size(), 3001u);
}

}  // namespace

// A stored file on a volume that may show another's (a file system in
// user space, a network one), numbered n.
tagsnip::Identity layered(uint64_t volume, uint64_t n)
{
    tagsnip::Identity id;
    id.kind = tagsnip::Identity::storage;
    id.reach = tagsnip::Identity::layered;
    id.volume = volume;
    id.id[0] = n;
    id.size = 8;
    id.written = static_cast<int64_t>(n) * 1000000000;
    id.written_second = static_cast<int64_t>(n);
    return id;
}

// A run's world: the input, out.txt holding "keep" where it exists, and
// standard output to the file out_file, "log" (empty: a terminal).
fake::World& world_with(bool exists, const char* out_file)
{
    setup("<b>x</b>", true);
    fake::World& w = fake::world();
    if (exists)
        w.files["out.txt"].data = "keep";
    w.files["log"].data = "";
    w.out_file = out_file;
    return w;
}

// Where nothing proves two files, one number, or one size and time, may
// be one file: refused, where the output existed before it was opened
// for writing, and a standard stream likewise; a file this run made is
// no file opened before it.
TEST(Identity, MayBeOneRefusedBeforeTheOutputIsOpened)
{
    struct Case {
        const char* name;
        uint64_t out_number, log_number;  // the input is numbered 7
        const char* out_file;  // standard output's file
        bool exists;
        const char* message;  // nullptr: copied
    } cases[] = {
        {"one number", 7, 9, "", true, "TAGSNIP: input and output may be the same file: out.txt\r\n"},
        {"one number, the output made by the run", 7, 9, "", false, nullptr},
        {"another number and time", 8, 9, "", true, nullptr},
        {"standard output may be the input", 8, 7, "log", true,
         "TAGSNIP: input file may also be standard output: in.htm\r\n"},
        {"standard output may be the output", 8, 8, "log", true,
         "TAGSNIP: output file may also be standard output: out.txt\r\n"},
        {"standard output may be a new output", 8, 8, "log", false, nullptr},
        {"standard output another file", 8, 9, "log", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::World& w = world_with(c.exists, c.out_file);
        w.identities["in.htm"] = layered(2, 7);
        w.identities["out.txt"] = layered(3, c.out_number);
        w.identities["log"] = layered(4, c.log_number);
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(w.files["in.htm"].data, "<b>x</b>");
        if (c.message == nullptr) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "x");
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(w.err, c.message);
        EXPECT_EQ(w.files.count("out.txt"), c.exists ? 1u : 0u);
        if (c.exists) {
            EXPECT_EQ(w.files["out.txt"].data, "keep");
            EXPECT_EQ((w.calls[{Op::open, "out.txt"}]), 0) << "opened for writing before it was refused";
        }
    }
}

// Where the records prove one file, the output is refused on its look,
// before it is opened; where no look is had (the platform has none), or
// the name is swapped to the input between the look and the open, on its
// open, untouched.
TEST(Identity, OneFileRefusedOnTheLookOrTheOpen)
{
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way == 0 ? "looked at" : way == 1 ? "no look" : "swapped after the look");
        setup("<b>x</b>", true);
        fake::World& w = fake::world();
        w.files["out.txt"].data = "keep";
        w.looks = way != 1;
        if (way == 2) {
            w.after_look = [](const std::string& name) {
                fake::world().links[name] = "in.htm";
            };
        } else {
            w.links["out.txt"] = "in.htm";
        }
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(w.err, "TAGSNIP: input and output are the same file: out.txt\r\n");
        EXPECT_EQ(w.files["in.htm"].data, "<b>x</b>");
        EXPECT_EQ(w.files["out.txt"].data, "keep");
        EXPECT_EQ((w.calls[{Op::open, "out.txt"}]), way == 0 ? 0 : 1);
        EXPECT_EQ(w.looked, way == 1 ? 0 : 1);
    }
}

// The storage that holds the input's file system (its disk, a loop
// device's backing file) is refused as the output and as standard output,
// untouched.
TEST(Identity, StorageBeneathTheInputRefused)
{
    struct Case {
        const char* name;
        const char* out_file;
        const char* message;
    } cases[] = {
        {"the output", "", "TAGSNIP: output file holds the file system of the input: out.txt\r\n"},
        {"standard output", "img", "TAGSNIP: standard output holds the file system of input file in.htm\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup("<b>x</b>", true);
        fake::World& w = fake::world();
        w.files["out.txt"].data = "keep";
        w.files["img"].data = "disk";
        w.out_file = c.out_file;
        tagsnip::Identity in = layered(2, 7), image = layered(3, 40);
        image.reach = tagsnip::Identity::own;
        in.reach = tagsnip::Identity::own;
        w.identities["in.htm"] = in;
        w.identities[c.out_file[0] != '\0' ? "img" : "out.txt"] = image;
        w.beneath["in.htm"] = {layered(9, 1), image};
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(w.err, c.message);
        EXPECT_EQ(w.files["out.txt"].data, "keep");
        EXPECT_EQ(w.files["img"].data, "disk");
        EXPECT_EQ((w.calls[{Op::open, "out.txt"}]), 0) << "opened for writing before it was refused";
    }
    // Another file beside the image is copied.
    setup("<b>x</b>", true);
    fake::world().beneath["in.htm"] = {layered(9, 1)};
    EXPECT_EQ(run({"in.htm", "out.txt"}).status, 0);
}

// What holds the input is asked once, and only where a file the run
// writes was there before it and is stored (a new output, a terminal or a
// pipe holds no file system); where it cannot be told, the run is refused
// untouched.
TEST(Identity, WhatHoldsTheInputAskedWhereItMatters)
{
    struct Case {
        const char* name;
        bool exists;
        const char* out_file;
        int asked;
    } cases[] = {
        {"a new output, standard output a terminal", false, "", 0},
        {"an existing output", true, "", 1},
        {"a new output, standard output a file", false, "log", 1},
        {"an existing output, standard output a file", true, "log", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool fails : {false, true}) {
            fake::World& w = world_with(c.exists, c.out_file);
            if (fails)
                w.faults = {Fault{Op::beneath, "in.htm", 1, 5}};
            Outcome r = run({"in.htm", "out.txt"});
            EXPECT_EQ((w.calls[{Op::beneath, "in.htm"}]), c.asked);
            if (fails && c.asked != 0) {
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(w.err, "TAGSNIP: cannot tell what holds input file in.htm: Error 5\r\n");
                EXPECT_EQ(w.files.count("out.txt"), c.exists ? 1u : 0u);
                if (c.exists) {
                    EXPECT_EQ(w.files["out.txt"].data, "keep");
                }
            } else {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.out, "x");
            }
        }
    }
}

// A device given as both input and output loses nothing and runs; a pipe
// given as both would read what it writes for ever.
TEST(Identity, DeviceAsBothRunsAndPipeAsBothIsRefused)
{
    setup("", true);
    tagsnip::Identity con;
    con.kind = tagsnip::Identity::device;
    con.volume = 9;
    con.id[0] = 1;
    fake::world().files["con"].data = "";
    fake::world().identities["con"] = con;
    Outcome r = run({"con", "con"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fake::world().err, "");
    EXPECT_EQ(fake::world().out, report(0));

    setup("<b>x</b>", true);
    fake::world().regular = false;
    r = run({"in.htm", "in.htm"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(fake::world().err, "TAGSNIP: input and output are the same file: in.htm\r\n");
    EXPECT_EQ(fake::world().files["in.htm"].data, "<b>x</b>");
}

namespace {

// Clears of a run whose display shows nothing of the program's (standard
// output to a file, or to a pipe): left out only within a frame of the
// last one made, where the run is steady; the first after a stop and the
// run's last always made.
TEST(Clears, LeftOutOnlyWithinAFrameOfTheLastMade)
{
    constexpr int blocks = 10;  // a clear at each: the blocks hold a "<" each
    std::string in;
    for (int i = 0; i < blocks; ++i)
        in += "<a>" + std::string(settings::in_block - 3, 'x');
    struct Case {
        const char* what;
        uint32_t step;  // ms between the clock's looks, one a clear
        std::set<int> continued_at;
        bool regular;   // the files are regular files
        bool out_file;  // standard output is one
        int refused;    // clears the console is not the program's for
        int clears;
    } cases[] = {
        {"all within a frame: the first and the last", 0, {}, true, true, 0, 2},
        {"each a frame after the last", 33, {}, true, true, 0, blocks + 1},
        {"10 ms apart: one a frame, and the last", 10, {}, true, true, 0, 4},
        {"continued before the 5th", 0, {5}, true, true, 0, 3},
        {"continued before the 1st and the last", 0, {1, blocks + 1}, true, true, 0, 2},
        {"input from a pipe: every one", 0, {}, false, true, 0, blocks + 1},
        {"standard output to a pipe: every one", 0, {}, true, false, 0, blocks + 1},
        {"the first refused: made at the next", 0, {}, true, true, 1, 2},
        {"all refused: owed to the end", 0, {}, true, true, 100, 0},
        {"all but the last refused", 0, {}, true, true, blocks, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setup(in, true);
        fake::World& w = fake::world();
        w.clock = 1000;
        w.clock_step = c.step;
        w.continued_at = c.continued_at;
        w.regular = c.regular;
        w.clears_refused = c.refused;
        if (c.out_file)
            w.out_file = "log";
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(r.status, 0);
        std::string want;
        for (int i = 0; i < c.clears; ++i)
            want += "<CLS>";
        EXPECT_EQ(w.display, want);
        EXPECT_EQ(w.last_clears, 1) << "the last asked for as the last, once";
        EXPECT_EQ(c.out_file ? w.files["log"].data : w.out, report(blocks));
    }
}

}  // namespace

// A clear left out within a frame is made once the frame is past, though
// no "<" comes after it: a long stretch of text is no reason to leave it.
TEST(Clears, LeftOutOneMadeOnceItsFrameIsPastWithoutAnotherLt)
{
    std::string in = "<a>" + std::string(settings::in_block, 'x') + "<b>" + std::string(settings::in_block * 8, 'x');
    for (bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "threads" : "no threads");
        setup(in, threads);
        fake::World& w = fake::world();
        w.clock = 1000;
        w.clock_step = 10;  // a look every 10 ms: the frame is past at the 4th
        w.out_file = "log";
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(w.display, "<CLS><CLS><CLS>") << "the first, the one left out, and the last";
        EXPECT_EQ(w.files["log"].data, report(2));
    }
}

// A read failing after some input: what was read before it is filtered
// and written, whole, as it is when the input is read a block at a time;
// and a pipe whose first read holds a Ctrl-Z is read no further, so a
// read that would fail after it is never made.
TEST(Blocks, ReadFailingAfterSomeInput)
{
    const std::string mixed = mixed_input(), ended = "a<b>c\x1a" + std::string(5000, 'x');
    struct Case {
        const char* what;
        const std::string& in;
        bool regular;
        size_t max_read;
        int fails;  // the read of the input that fails
        int status;
        std::string err, out;
        int reads;  // made of the input (0: not counted)
    } cases[] = {
        {"a regular file: the pipeline", mixed, true, 1000, 3, 2, "TAGSNIP: error reading in.htm: Error 5\r\n",
         feed(strip_scalar, mixed.substr(0, 2000)).out, 0},
        {"a pipe: a block at a time", mixed, false, 1000, 3, 2, "TAGSNIP: error reading in.htm: Error 5\r\n",
         feed(strip_scalar, mixed.substr(0, 2000)).out, 0},
        {"a pipe: a Ctrl-Z in its first read", ended, false, 6, 2, 0, "", "ac", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setup(c.in, true);
        fake::World& w = fake::world();
        w.regular = c.regular;
        w.max_read = c.max_read;
        w.faults = {Fault{Op::read, "in.htm", c.fails, 5}};
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(w.err, c.err);
        EXPECT_EQ(r.out, c.out);
        if (c.reads != 0) {
            EXPECT_EQ((w.calls[{Op::read, "in.htm"}]), c.reads);
        }
    }
}
