// Unit tests of the I/O-free core: the filter with its text-mode rules, the
// tag count, the texts and the command-line splitter.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/block.hpp"
#include "core/cmdline.hpp"
#include "core/filter.hpp"
#include "core/text.hpp"
#include "feed.hpp"

using namespace tagsnip;

namespace tagsnip {
std::ostream& operator<<(std::ostream& os, const Result& r)
{
    return os << "{tags " << r.tags << ", left " << r.left << ", \"" << r.out << "\"}";
}
}  // namespace tagsnip

namespace {

struct Case {
    const char* name;
    std::string in;
    std::string out;
    uint64_t tags;
};

const std::vector<Case> cases = {
    {"tag removed", "a<b>c", "ac", 1},
    {"gt outside a tag dropped", "x > y", "x  y", 0},
    {"lt inside a tag counts again", "<<b>", "", 2},
    {"unclosed tag swallows the rest", "abc<def", "abc", 1},
    {"quotes do not protect gt", "<a title=\"1>2\">text", "2\"text", 1},
    {"comment cut short", "<!-- a > b -->", " b --", 1},
    {"character references kept", "&lt;&amp;", "&lt;&amp;", 0},
    {"tag spanning lines", "<p\nclass=x>text", "text", 1},
    {"tag spanning CR LF", "<p\r\nclass=x>text", "text", 1},
    {"empty input", "", "", 0},
    {"LF becomes CR LF", "a\nb\n", "a\r\nb\r\n", 0},
    {"CR LF stays CR LF", "a\r\nb\r\n", "a\r\nb\r\n", 0},
    {"lone CR dropped", "a\rb\r", "ab", 0},
    {"CR CR LF", "a\r\r\n", "a\r\n", 0},
    {"Ctrl-Z ends the input", "ab\x1a<c>d", "ab", 0},
    {"Ctrl-Z inside a tag ends the input", "a<b\x1a>c", "a", 1},
    {"Ctrl-Z first", "\x1a" "abc", "", 0},
    {"NUL and high bytes kept", std::string("a\0b\x80\xff\x7f", 6), std::string("a\0b\x80\xff\x7f", 6), 0},
    {"other control bytes kept", "\x01\x09\x0b\x0c\x1b\x1f", "\x01\x09\x0b\x0c\x1b\x1f", 0},
    {"only tags", "<a><b><c>", "", 3},
    {"text between tags", "<p>Hello, <b>world</b>!</p>\n", "Hello, world!\r\n", 4},
    {"gt just after lt", "<>x", "x", 1},
    {"many lts", "<<<<", "", 4},
    {"lines", "a\nbc\n\nd\r\ne\r\r\nf\n", "a\r\nbc\r\n\r\nd\r\ne\r\nf\r\n", 0},
};

// Inputs long enough for the vector kernels' main loops, built from the
// short cases so that every special byte lands at every vector offset.
// A trailing run keeps the main loops going past the case (its output is
// the scalar kernel's then, as the case may end inside a tag).
std::vector<Case> long_cases()
{
    std::vector<Case> all;
    for (const Case& c : cases) {
        for (size_t pad : {15, 16, 31, 32, 33, 63, 64, 65}) {
            std::string lead(pad, 'x');
            all.push_back(Case{c.name, lead + c.in, lead + c.out, c.tags});
            std::string in = lead + c.in + std::string(130, 'y');
            Result r = feed(strip_scalar, in);
            all.push_back(Case{c.name, in, r.out, r.tags});
        }
    }
    return all;
}

std::vector<Kernel> all_kernels()
{
    Kernel k[8];
    size_t n = kernels(k, 8);
    return std::vector<Kernel>(k, k + n);
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class FilterCases : public ::testing::TestWithParam<Case> {};

TEST_P(FilterCases, ScalarKernelGivesTheBytes)
{
    const Case& c = GetParam();
    EXPECT_EQ(feed(strip_scalar, c.in), (Result{c.out, c.tags}));
}

TEST_P(FilterCases, ResultDoesNotDependOnWhereBlocksEnd)
{
    const Case& c = GetParam();
    Result whole{c.out, c.tags};
    std::vector<size_t> every;
    for (size_t i = 1; i < c.in.size(); ++i)
        every.push_back(i);
    for (const Kernel& k : all_kernels()) {
        for (size_t cut = 0; cut <= c.in.size(); ++cut) {
            EXPECT_EQ(feed(k.fn, c.in, {cut}), whole) << k.name << ", cut at " << cut;
            EXPECT_EQ(feed(k.all, c.in, {cut}), whole) << k.name << " all, cut at " << cut;
        }
        EXPECT_EQ(feed(k.fn, c.in, every), whole) << k.name << ", byte by byte";
        EXPECT_EQ(feed(k.all, c.in, every), whole) << k.name << " all, byte by byte";
    }
}

INSTANTIATE_TEST_SUITE_P(Edge, FilterCases, ::testing::ValuesIn(cases));

TEST(FilterLong, EveryKernelGivesTheBytesAtEveryOffset)
{
    for (const Case& c : long_cases()) {
        Result want{c.out, c.tags};
        for (const Kernel& k : all_kernels()) {
            EXPECT_EQ(feed(k.fn, c.in), want) << k.name << ": " << c.name;
            for (size_t cut = 0; cut <= c.in.size(); ++cut) {
                ASSERT_EQ(feed(k.fn, c.in, {cut}), want) << k.name << ": " << c.name << ", cut at " << cut;
                ASSERT_EQ(feed(k.all, c.in, {cut}), want) << k.name << " all: " << c.name << ", cut at " << cut;
            }
        }
    }
}

// The kernel the program runs is one that the tables above check, and, but
// where the build asks for another, the last of them (the widest; their
// speeds are measured by bench/kernels.sh): a vector kernel wherever the
// processor has one.
TEST(FilterLong, ChosenKernelIsCheckedAndTheLastListed)
{
    std::vector<Kernel> all = all_kernels();
    choose_kernel();
    const Kernel& k = chosen();
    bool listed = false;
    for (const Kernel& l : all)
        listed |= l.fn == k.fn && l.all == k.all;
    EXPECT_TRUE(listed) << k.name << " runs, unchecked";
    EXPECT_STREQ(all[0].name, "scalar");
#if defined(TAGSNIP_KERNEL_FORCED)
    EXPECT_STREQ(k.name, TAGSNIP_KERNEL_FORCED);
#else
    EXPECT_STREQ(k.name, all.back().name);
#if defined(__SSE2__) || defined(__aarch64__)
    EXPECT_STRNE(k.name, "scalar") << "no vector kernel where the processor has one";
#endif
#endif
    std::string in = std::string(100, 'x') + "<a>\r\n" + std::string(100, 'y');
    EXPECT_EQ(feed(strip, in), feed(strip_scalar, in));
    EXPECT_EQ(feed(strip_all, in), feed(strip_scalar, in));
}

TEST(FilterLong, EveryKernelMatchesScalarOnRandomBytes)
{
    std::mt19937 rng(12345);
    const char special[] = {'<', '>', '\r', '\n', '\x1a', 'a', 'b', '\0', '\xff'};
    for (int round = 0; round < 600; ++round) {
        std::string in(rng() % 600, '\0');
        // Mostly text, with Ctrl-Z rare so that the input usually runs on;
        // every other round plain lines, with tags rare.
        bool lines = round % 2 == 1;
        for (char& ch : in) {
            unsigned r = rng() % 100;
            if (lines)
                ch = r < 90 ? 'a' + static_cast<char>(rng() % 26)
                            : r < 99 ? "\n\n\n\r\r<>"[rng() % 7]
                                     : '\x1a';
            else
                ch = r < 60 ? 'a' + static_cast<char>(rng() % 26)
                            : r < 99 ? special[rng() % 4 == 0 ? 0 : rng() % 9]
                                     : '\x1a';
        }
        std::vector<size_t> cuts;
        for (size_t at = rng() % 97; at < in.size(); at += 1 + rng() % 97)
            cuts.push_back(at);
        Result want = feed(strip_scalar, in);
        for (const Kernel& k : all_kernels()) {
            ASSERT_EQ(feed(k.fn, in, cuts), want) << k.name << ", round " << round;
            ASSERT_EQ(feed(k.all, in, cuts), want) << k.name << " all, round " << round;
        }
    }
}

// Blocks filtered each on its own, then joined in order, as the pipeline
// does: the bytes and count of the whole input filtered at once.
Result filter_in_blocks(const std::string& in, const std::vector<size_t>& cuts)
{
    Result r;
    bool tag = false;
    std::vector<size_t> ends = cuts;
    ends.push_back(in.size());
    size_t start = 0;
    for (size_t end : ends) {
        size_t n = end - start;
        std::vector<byte> fb_in, fb_out;
        byte* block = guarded(Region::block, n, fb_in);
        memcpy(block, in.data() + start, n);
        byte* out = guarded(Region::out, 2 * n + kStripSlack, fb_out);
        Filtered f = filter_block(block, n, out);
        EXPECT_LE(f.head, f.n);
        size_t from = join_block(f, tag);
        r.out.append(reinterpret_cast<char*>(out) + from, f.n - from);
        r.tags += f.lts;
        start = end;
        if (f.ended)
            break;
    }
    return r;
}

TEST(Blocks, JoinedInOrderGiveTheWholeResult)
{
    const std::string z = "\x1a";
    struct Cut {
        const char* name;
        std::string in;
        std::vector<size_t> cuts;
    } table[] = {
        {"a tag across several blocks", "ab<cdefghij>kl", {4, 6, 9}},
        {"a tag across blocks with no mark", "a<bcd" + std::string(20, 'x') + "e>f", {3, 10, 20}},
        {"Ctrl-Z in the middle block", "a<b>c" "de" + z + "f<g>" "hi<j>", {5, 10}},
        {"Ctrl-Z in a middle block inside a tag", "a<bc" "d" + z + "e>" "f", {4, 7}},
        {"Ctrl-Z first in a block", "ab<c" + z + "d>e", {4}},
        {"CR at the end of a block", "ab\r" "\ncd", {3}},
        {"CR at the start of a block", "ab" "\r\ncd", {2}},
        {"CR at both edges", "a\r" "\rb\r" "\rc", {2, 5}},
        {"CR at both edges inside a tag", "<a\r" "\rb\r" "\r>c", {3, 6}},
        {"> first in a block after an open tag", "ab<cd" ">ef", {5}},
        {"> first in a block outside a tag", "ab" ">cd", {2}},
        {"< first in a block inside a tag", "a<b" "<c>d", {3}},
        {"< last in a block", "ab<" "cd>e", {3}},
        {"an empty block", "a<b" "" "c>d", {3, 3}},
        {"empty blocks at both ends", "a<b>c", {0, 0, 5, 5}},
        {"LF in a tag's head", "<a" "b\nc>d\ne", {2}},
        {"a block of text inside a tag", "<" "abc\ndef" ">g", {1, 8}},
    };
    for (const Cut& c : table) {
        EXPECT_EQ(filter_in_blocks(c.in, c.cuts), feed(strip_scalar, c.in)) << c.name;
    }
    // And every input of the tables above, cut everywhere.
    for (const Case& c : cases) {
        for (size_t a = 0; a <= c.in.size(); ++a)
            for (size_t b = a; b <= c.in.size(); ++b)
                ASSERT_EQ(filter_in_blocks(c.in, {a, b}), (Result{c.out, c.tags})) << c.name << ", cut at " << a << ", " << b;
    }
}

TEST(Blocks, RandomBytesInRandomBlocks)
{
    std::mt19937 rng(2323);
    const char special[] = {'<', '>', '\r', '\n', 'a', 'b', '\x1a'};
    for (int round = 0; round < 2000; ++round) {
        std::string in(rng() % 300, 'x');
        for (char& ch : in)
            ch = rng() % 3 == 0 ? special[rng() % (round % 2 ? 7 : 6)] : 'a' + static_cast<char>(rng() % 26);
        std::vector<size_t> cuts;
        for (size_t at = rng() % 40; at < in.size(); at += rng() % 40)
            cuts.push_back(at);
        ASSERT_EQ(filter_in_blocks(in, cuts), feed(strip_scalar, in)) << "round " << round;
    }
}

std::string count_text(const Count& n)
{
    byte block[Count::kBlock];
    n.copy_to(block);
    return std::string(reinterpret_cast<char*>(block), n.size());
}

TEST(Count, DecimalTextFollowsTheValue)
{
    Count c;
    auto text = count_text;
    EXPECT_EQ(text(c), "0");
    char want[32];
    for (uint64_t i = 1; i <= 1000100; ++i) {
        ++c;
        if (i < 200 || i % 9973 == 0 || (i >= 999990 && i <= 1000010) || i == 32767 ||
            i == 32768 || i == 65536) {
            std::snprintf(want, sizeof want, "%llu", static_cast<unsigned long long>(i));
            ASSERT_EQ(text(c), want);
        }
    }
    EXPECT_EQ(c.value(), 1000100u);  // no 16-bit wrap at 32768
}

TEST(Count, StartsFromAnyValue)
{
    for (uint64_t v : {0ull, 9ull, 10ull, 4294967296ull, 18446744073709551615ull}) {
        Count c(v);
        EXPECT_EQ(count_text(c), std::to_string(v));
        if (v != 18446744073709551615ull) {
            ++c;
            EXPECT_EQ(count_text(c), std::to_string(v + 1));
        }
    }
}

// The lines written in bulk, with the room cut short in every way the
// stream's buffer can: whole lines only, nothing stored past the end, and
// the same bytes as one line at a time.
TEST(ProgressLines, SameAsOneLineAtATime)
{
    const uint64_t starts[] = {0, 1, 7, 9, 10, 95, 99, 999999, 999999999995ull,
                               9999999999999999995ull};
    for (uint64_t start : starts) {
        for (uint64_t k : {1ull, 2ull, 9ull, 10ull, 11ull, 25ull}) {
            std::string want;
            for (uint64_t i = 1; i <= k; ++i)
                want += std::to_string(start + i) + " HTML tags removed\r\n";
            for (size_t room = kProgressSpan; room < kProgressSpan + 100; ++room) {
                Count c(start);
                uint64_t left = k;
                std::string got;
                std::vector<byte> buf(room + 16, 0xEE);
                while (left != 0) {
                    byte* end = progress_lines(c, left, buf.data(), buf.data() + room);
                    ASSERT_GT(end, buf.data()) << "no progress with room " << room;
                    std::string part(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(end - buf.data()));
                    ASSERT_EQ(part.substr(part.size() - 2), "\r\n");
                    got += part;
                    for (size_t i = room; i < buf.size(); ++i)
                        ASSERT_EQ(buf[i], 0xEE) << "stored past the end, room " << room;
                }
                ASSERT_EQ(got, want) << "start " << start << ", room " << room;
                ASSERT_EQ(c.value(), start + k);
                ASSERT_EQ(count_text(c), std::to_string(start + k));
            }
        }
    }
    // Too little room for a line's copy: nothing is written or counted.
    Count c(5);
    uint64_t k = 3;
    byte buf[kProgressSpan];
    EXPECT_EQ(progress_lines(c, k, buf, buf + kProgressSpan - 1), buf);
    EXPECT_EQ(k, 3u);
    EXPECT_EQ(c.value(), 5u);
}

// The runs of lines, as the writer takes them: the same bytes as one line
// at a time, across runs and where the count gains a digit, with every r
// the buffer allows, taken whole or in parts of about most bytes (each
// line patched as it is taken: the runs jump between the cases, and a run
// is left half taken).
TEST(ProgressLines, RunsSameAsOneLineAtATime)
{
    constexpr size_t whole = ~size_t{0};
    for (size_t room : {kProgressSpan - 1, 10 * kProgressSpan, 100 * kProgressSpan - 1, 100 * kProgressSpan,
                        10000 * kProgressSpan, 100000 * kProgressSpan, 1000000 * kProgressSpan}) {
        std::vector<byte> buf(room);
        LineRuns runs(buf.data(), room);
        for (uint64_t start : {0ull, 5ull, 9ull, 95ull, 990ull, 9990ull, 99995ull, 123456ull, 99999999999999990ull}) {
            for (uint64_t k : {1ull, 10ull, 11ull, 250ull, 12345ull, 234567ull}) {
                // Several runs of the largest, in the largest rooms only.
                if (runs.digits() == 0 || (k > 100000 && runs.digits() < 5))
                    continue;
                std::string want;
                for (uint64_t i = 1; i <= k; ++i)
                    want += std::to_string(start + i) + " HTML tags removed\r\n";
                for (size_t most : {whole, size_t{1}, size_t{1000}, size_t{4096 + 7}}) {
                    if (most == 1 && k > 20000)
                        continue;
                    std::string got;
                    Count c(start);
                    uint64_t left = k;
                    while (left != 0) {
                        LineRuns::Span s = runs.next(c, left, most);
                        ASSERT_NE(s.n, 0u);
                        ASSERT_GE(s.p, buf.data());
                        ASSERT_LE(s.p + s.n, buf.data() + room);
                        // Past most by less than a line.
                        if (most != whole) {
                            ASSERT_LT(s.n, most + kProgressSpan);
                        }
                        got.append(reinterpret_cast<const char*>(s.p), s.n);
                    }
                    ASSERT_EQ(got, want) << "room " << room << ", start " << start << ", k " << k << ", most " << most;
                    ASSERT_EQ(c.value(), start + k);
                }
            }
        }
        EXPECT_EQ(runs.digits(), room >= 100000 * kProgressSpan  ? 5u
                                 : room >= 10000 * kProgressSpan ? 4u
                                 : room >= 100 * kProgressSpan   ? 2u
                                 : room >= 10 * kProgressSpan    ? 1u
                                                                 : 0u);
    }
}

// Runs taken in any order, some half: each is patched from what its lines
// last were, columns of two runs back among them.
TEST(ProgressLines, RunsTakenInAnyOrder)
{
    std::vector<byte> buf(10 * kProgressSpan);  // runs of ten lines
    LineRuns runs(buf.data(), buf.size());
    ASSERT_EQ(runs.digits(), 1u);
    const std::pair<uint64_t, uint64_t> takes[] = {
        {109, 10},  // 110..119, whole
        {119, 3},   // 120..122: lines 3.. still of 11x
        {219, 6},   // 220..225: from 12x and 11x, which differ from 22x in other columns
        {115, 4},   // back, half: 116..119
        {999, 1},   // a count of four digits
        {1233, 5},  // 1234..1238, across the end of the run
    };
    for (const auto& [from, k] : takes) {
        std::string want, got;
        for (uint64_t i = from + 1; i <= from + k; ++i)
            want += std::to_string(i) + " HTML tags removed\r\n";
        Count c(from);
        uint64_t left = k;
        while (left != 0) {
            LineRuns::Span s = runs.next(c, left, 30);
            got.append(reinterpret_cast<const char*>(s.p), s.n);
        }
        EXPECT_EQ(got, want) << "from " << from << ", k " << k;
    }
}

TEST(Text, EncodeWritesLfAsCrLf)
{
    const std::vector<std::pair<std::string, std::string>> table = {
        {"", ""},
        {"abc", "abc"},
        {"\n", "\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\nb", "a\r\nb"},
        {"\r", "\r"},  // only reading drops CR
    };
    for (const auto& [in, want] : table) {
        std::vector<byte> buf(2 * in.size() + 1);
        byte* end = encode_text(in.data(), in.size(), buf.data());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(end - buf.data())), want);
    }
}

// Each name as each platform's messages show it.
TEST(Text, NamesShownSafely)
{
    using C = NameCode;
    struct Case {
        std::string name, bytes, utf8, wtf8;
    };
    const std::vector<Case> table = {
        {"plain.htm", "plain.htm", "plain.htm", "plain.htm"},
        {"a\x1b[2J\x7f", "a\\x1B[2J\\x7F", "a\\x1B[2J\\x7F", "a\\x1B[2J\\x7F"},
        {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
        // 8-bit CSI, alone and as U+009B; a code page's letters on MS-DOS.
        {"\x9b" "2J", "\x9b" "2J", "\\x9B2J", "\\x9B2J"},
        {"\xc2\x9b" "2J", "\xc2\x9b" "2J", "\\xC2\\x9B2J", "\\xC2\\x9B2J"},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\xc2\x80\xc2\x9f\xc2\xa0", "\\xC2\\x80\\xC2\\x9F\xc2\xa0",
         "\\xC2\\x80\\xC2\\x9F\xc2\xa0"},
        // Not UTF-8: overlong, past U+10FFFF, cut short, a stray continuation.
        {"\xc0\xaf", "\xc0\xaf", "\\xC0\\xAF", "\\xC0\\xAF"},
        {"\xe0\x80\xaf", "\xe0\x80\xaf", "\\xE0\\x80\\xAF", "\\xE0\\x80\\xAF"},
        {"\xf4\x90\x80\x80", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"},
        {"\xe2\x82", "\xe2\x82", "\\xE2\\x82", "\\xE2\\x82"},
        {"\xe2\x82x", "\xe2\x82x", "\\xE2\\x82x", "\\xE2\\x82x"},
        {"\x80x", "\x80x", "\\x80x", "\\x80x"},
        // A lone surrogate: not UTF-8, but a unit of its own in WTF-8.
        {"r\xed\xa0\x80.txt", "r\xed\xa0\x80.txt", "r\\xED\\xA0\\x80.txt", "r\\uD800.txt"},
        {"\xed\xbf\xbf", "\xed\xbf\xbf", "\\xED\\xBF\\xBF", "\\uDFFF"},
        {"\xed\x9f\xbf", "\xed\x9f\xbf", "\xed\x9f\xbf", "\xed\x9f\xbf"},  // U+D7FF
    };
    auto shown = [](const std::string& name, C code) {
        std::string out;
        const char* s = name.c_str();
        while (*s != '\0') {
            byte buf[kEscapedMax];
            const char* before = s;
            byte* end = escape_name(s, code, buf);
            EXPECT_GT(s, before);
            EXPECT_LE(static_cast<size_t>(end - buf), kEscapedMax);
            out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(end - buf));
        }
        return out;
    };
    for (const Case& c : table) {
        EXPECT_EQ(shown(c.name, C::bytes), c.bytes) << c.name;
        EXPECT_EQ(shown(c.name, C::utf8), c.utf8) << c.name;
        EXPECT_EQ(shown(c.name, C::wtf8), c.wtf8) << c.name;
    }
}

TEST(Text, FormatUnsigned)
{
    char buf[16];
    for (uint32_t v : {0u, 7u, 10u, 65535u, 4294967295u}) {
        size_t n = format_unsigned(v, buf);
        EXPECT_EQ(std::string(buf, n), std::to_string(v));
        EXPECT_EQ(buf[n], '\0');
    }
}

std::vector<std::string> split(const std::string& line)
{
    std::vector<char> store(2 * line.size() + 1);
    char* words[64];
    int n = split_command_line(line.data(), line.size(), store.data(), words, 64);
    return std::vector<std::string>(words, words + n);
}

TEST(CommandLine, SplitsAsTheDosStartUpDoes)
{
    using V = std::vector<std::string>;
    const std::vector<std::pair<std::string, V>> table = {
        {"", {}},
        {"   \t ", {}},
        {"in.htm out.txt", {"in.htm", "out.txt"}},
        {" \t in.htm \t\t out.txt  ", {"in.htm", "out.txt"}},
        {"\"my file.htm\" out", {"my file.htm", "out"}},
        {"\"a\tb\"", {"a\tb"}},
        {"ab\"cd ef\"gh", {"ab", "cd ef", "gh"}},
        {"\"\" x", {"x"}},
        {"a\"\"b", {"a", "b"}},
        {"\" \"", {" "}},
        {"a\\\"b", {"a\"b"}},
        {"\"a \\\" b\"", {"a \" b"}},
        {"\\\"", {"\""}},
        {"c:\\dir\\file.htm", {"c:\\dir\\file.htm"}},
        {"c:\\dir\\ x", {"c:\\dir\\", "x"}},
        {"\"unclosed stretch", {"unclosed stretch"}},
        {"\"ends in backslash\\\"", {"ends in backslash\""}},
        {"a b c", {"a", "b", "c"}},
    };
    for (const auto& [line, want] : table)
        EXPECT_EQ(split(line), want) << "line: [" << line << "]";
}

TEST(CommandLine, KeepsAtMostMaxWords)
{
    std::string line = "a b c d e";
    std::vector<char> store(2 * line.size() + 1);
    char* words[3];
    EXPECT_EQ(split_command_line(line.data(), line.size(), store.data(), words, 3), 3);
    EXPECT_STREQ(words[2], "c");
}

}  // namespace

namespace {

// Every special byte pattern at every offset of the vector kernels' 16, 32
// and 64-byte groups, opening inside and outside a tag.
TEST(FilterLong, PatternsAtEveryGroupOffset)
{
    const char* patterns[] = {"<", ">", "<<", "<>", "><", "\n", "\r\n", "\x1a", "<\n>", ">\n<"};
    for (const char* pat : patterns) {
        for (size_t pos = 0; pos < 140; ++pos) {
            for (const char* lead : {"", "<"}) {
                std::string in = lead + std::string(pos, 'a') + pat + std::string(150, 'b') + ">c\n";
                Result want = feed(strip_scalar, in);
                for (const Kernel& k : all_kernels()) {
                    ASSERT_EQ(feed(k.fn, in), want) << k.name << " [" << pat << "] at " << pos;
                    ASSERT_EQ(feed(k.all, in), want) << k.name << " all [" << pat << "] at " << pos;
                }
            }
        }
    }
}

}  // namespace
