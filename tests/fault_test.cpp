// The program's streams and main on a platform that injects faults: every
// error path, in the background too, gives its message, status 2, and an
// output that is a correct prefix of the full result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filter.hpp"
#include "fault/world.hpp"
#include "feed.hpp"
#include "version.hpp"

int tagsnip_main(int argc, char** argv);

using fake::Fault;
using fake::Op;
using tagsnip::feed;
using tagsnip::strip_scalar;

namespace {

const std::string kBanner = "Tagsnip ver " TAGSNIP_VERSION " Copyright (c) 2026 the Tagsnip authors";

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
    for (size_t max_read : {0, 1, 7, 4095}) {
        setup(in, GetParam());
        fake::world().max_read = max_read;
        Outcome r = run({"in.htm", "out.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want.out) << "reads of at most " << max_read;
        EXPECT_EQ(fake::world().out, report(want.tags));
        EXPECT_EQ(fake::world().err, "");
    }
    // The writers' threads are used where they can be, and only then.
    EXPECT_EQ(fake::world().threads_started != 0, GetParam());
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
};

TEST_P(Threads, EveryFaultGivesItsMessageAndAPrefix)
{
    std::string in = mixed_input();
    tagsnip::Result want = feed(strip_scalar, in);
    std::string full_report = report(want.tags);
    for (const Target& t : kTargets) {
        for (size_t partial : {0, 3}) {
            // The n-th such call, for every n the run makes.
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(t.what) + ", call " + std::to_string(n) + ", partial " +
                             std::to_string(partial));
                setup(in, GetParam());
                fake::world().faults = {Fault{t.op, t.name, n, 5, partial}};
                Outcome r = run({"in.htm", "out.txt"});
                if (fake::world().fired == 0) {
                    EXPECT_EQ(r.status, 0);
                    EXPECT_GT(n, 1) << "the call was never made";
                    break;
                }
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(fake::world().err, std::string(t.message) + ": Error 5\r\n");
                EXPECT_EQ(fake::world().err_writes.size(), 1u) << "a message in one write";
                if (t.file_complete) {
                    EXPECT_EQ(r.out, want.out);
                } else {
                    EXPECT_TRUE(is_prefix(r.out, want.out)) << r.out.size() << " bytes";
                }
                EXPECT_TRUE(is_prefix(fake::world().out, full_report));
                if (t.op != Op::write || t.name != std::string(fake::kStdout)) {
                    EXPECT_EQ(fake::world().out.find("HTML codes removed"), std::string::npos);
                }
                if (HasFailure())
                    return;
            }
        }
    }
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
        const char* message;
    } cases[] = {
        {"same file", {"in.htm", "in.htm"}, "", "TAGSNIP: input and output are the same file: in.htm\r\n"},
        {"output is standard output", {"in.htm", "out.txt"}, "out.txt",
         "TAGSNIP: output file is also standard output: out.txt\r\n"},
        {"input is standard output", {"in.htm", "out.txt"}, "in.htm",
         "TAGSNIP: input file is also standard output: in.htm\r\n"},
        {"read-only output", {"in.htm", "ro.txt"}, "",
         "TAGSNIP: cannot create output file ro.txt: Error 13\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup("<b>x</b>", true);
        fake::world().files["ro.txt"] = fake::File{"keep", true, false};
        fake::world().files["out.txt"].data = "keep";
        fake::world().out_file = c.out_file;
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(fake::world().err, c.message);
        EXPECT_EQ(fake::world().files["in.htm"].data, "<b>x</b>");
        EXPECT_EQ(fake::world().files["ro.txt"].data, "keep");
        if (c.out_file[0] != '\0') {
            EXPECT_EQ(fake::world().files["out.txt"].data, "keep");
        }
    }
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

TEST(Display, NoClearsOnceItFailed)
{
    // What a failed display drops shows nothing: the lines before the
    // failing one, each after its clear, then the clear before it alone.
    for (int n : {1, 2, 7}) {
        setup(std::string(20, '<'), true);
        fake::world().out_display = true;
        fake::world().faults = {Fault{Op::write, fake::kStdout, n, 5}};
        EXPECT_EQ(run({"in.htm", "out.txt"}).status, 2);
        std::string shown;
        for (int i = 1; i < n; ++i)
            shown += "<CLS>" + std::to_string(i) + " HTML tags removed\r\n";
        EXPECT_EQ(fake::world().display, shown + "<CLS>") << "failing write " << n;
    }
}

TEST(Display, ClearNotMadeIsMadeAtTheNextOne)
{
    // Standard output to a pipe: one clear owed from the start. A console
    // not the program's at first (a job in the background) is cleared at
    // the next chance, here before the report.
    for (int refused : {0, 1}) {
        setup("<a>1<b>2", true);
        fake::world().clears_refused = refused;
        EXPECT_EQ(run({"in.htm", "out.txt"}).status, 0);
        EXPECT_EQ(fake::world().display, "<CLS>") << refused << " refused";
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
