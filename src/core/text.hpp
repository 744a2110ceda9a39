// Texts of the program, the LF to CR LF rule for writing them, and the tag
// count with its decimal text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "filter.hpp"
#include "version.hpp"

namespace tagsnip {

// A text with its length and its first LF (n if none) known at compile time.
struct Text {
    const char* s;
    size_t n;
    size_t lf;
};

template <size_t N>
constexpr Text text(const char (&s)[N])
{
    size_t lf = 0;
    while (lf < N - 1 && s[lf] != '\n')
        ++lf;
    return Text{s, N - 1, lf};
}

#define TAGSNIP_BANNER "Tagsnip ver " TAGSNIP_VERSION " Copyright (c) 2026 the Tagsnip authors"

namespace msg {
constexpr Text banner_line = text(TAGSNIP_BANNER "\n");
constexpr Text usage_line = text("Usage: TAGSNIP [INPUT FILE] [OUTPUTFILE]");
constexpr Text what_it_does = text("\nCopies INPUT FILE to OUTPUTFILE without its tags, counting them.\n");
constexpr Text progress = text(" HTML tags removed\n");
constexpr Text final_count = text(" HTML codes removed...");
constexpr Text closing_banner = text("\n\n" TAGSNIP_BANNER);

constexpr Text prefix = text("TAGSNIP: ");
constexpr Text cannot_open = text("cannot open input file ");
constexpr Text cannot_create = text("cannot create output file ");
constexpr Text same_file = text("input and output are the same file: ");
constexpr Text also_stdout = text("output file is also standard output: ");
constexpr Text input_is_stdout = text("input file is also standard output: ");
constexpr Text also_stderr = text("output file is also standard error: ");
constexpr Text input_is_stderr = text("input file is also standard error: ");
constexpr Text may_be_same = text("input and output may be the same file: ");
constexpr Text may_be_stdout = text("output file may also be standard output: ");
constexpr Text input_may_be_stdout = text("input file may also be standard output: ");
constexpr Text may_be_stderr = text("output file may also be standard error: ");
constexpr Text input_may_be_stderr = text("input file may also be standard error: ");
constexpr Text holds_input = text("output file holds the file system of the input: ");
constexpr Text stdout_holds = text("standard output holds the file system of input file ");
constexpr Text stderr_holds = text("standard error holds the file system of input file ");
constexpr Text cannot_identify = text("cannot identify file ");
constexpr Text cannot_identify_std = text("cannot identify ");
constexpr Text cannot_tell_holders = text("cannot tell what holds input file ");
constexpr Text cannot_start = text("cannot start");
constexpr Text error_reading = text("error reading ");
constexpr Text error_writing = text("error writing ");
constexpr Text empty_name = text("''");  // an empty operand, as shown
constexpr Text standard_output = text("standard output");
constexpr Text standard_error = text("standard error");
constexpr Text colon = text(": ");
constexpr Text newline = text("\n");
}  // namespace msg

// Writes [s, s + n) to out with every LF written as CR LF; out needs room
// for 2 * n bytes. Returns the end of what was written.
byte* encode_text(const char* s, size_t n, byte* out);

// How a platform's file names are encoded, for showing them: bytes of a
// code page (MS-DOS), UTF-8 (POSIX), or WTF-8 (Windows: UTF-8 that also
// carries an unpaired UTF-16 surrogate as its own three bytes).
enum class NameCode : unsigned char { bytes, utf8, wtf8 };

// A file name as a message shows it, so that a name cannot drive the
// terminal: control bytes (below 0x20, and 0x7F) as \xHH; where names are
// UTF-8, every byte that is not part of a valid sequence and the C1
// controls U+0080-U+009F as \xHH per byte too, and in WTF-8 an unpaired
// surrogate as \uHHHH. Every other byte, a backslash too, is as it is.
struct Name {
    const char* s;
    NameCode code;
};
constexpr size_t kEscapedMax = 8;  // bytes one step of escape_name may write
// Writes the escaped form of the character at s (one byte, or a whole
// sequence) at out; advances s past it and returns the end of the output.
byte* escape_name(const char*& s, NameCode code, byte* out);

size_t length(const char* s);

// The number of "<" read, kept as its decimal text so that counting and
// showing it never divides. The last digit is kept apart: it is the one
// that changes every time, and a byte stored into the text just before the
// text is copied out would stall that copy.
class Count {
public:
    static constexpr size_t kMaxDigits = 20;  // 2^64 - 1 has 20 digits
    // copy_to() writes this many bytes.
    static constexpr size_t kBlock = kMaxDigits;

    Count()
    {
        for (size_t i = 0; i < kMaxDigits; ++i)
            digits_[i] = '0';
    }

    explicit Count(uint64_t v) : Count()
    {
        value_ = v;
        last_ = static_cast<char>('0' + v % 10);
        for (size_t i = kMaxDigits - 1; (v /= 10) != 0;)
            digits_[first_ = --i] = static_cast<char>('0' + v % 10);
    }

    Count& operator++()
    {
        ++value_;
        if (last_ != '9') {
            ++last_;
        } else {
            last_ = '0';
            carry();
        }
        return *this;
    }

    // Adds k, ten at a time: no division (the MS-DOS build has none for
    // 64 bits), and k is at most a block's bytes.
    Count& operator+=(uint64_t k)
    {
        for (; k >= 10; k -= 10)
            advance(10);
        advance(static_cast<unsigned>(k));
        return *this;
    }

    // Adds n, at most 10: the tens go up by one at most.
    void advance(unsigned n)
    {
        value_ += n;
        last_ = static_cast<char>(last_ + n);
        if (last_ > '9') {
            last_ = static_cast<char>(last_ - 10);
            carry();
        }
    }

    uint64_t value() const { return value_; }
    unsigned last_digit() const { return static_cast<unsigned>(last_ - '0'); }
    size_t size() const { return kMaxDigits - first_; }

    // Writes kBlock bytes at out, the first size() of them the decimal text.
    void copy_to(byte* out) const
    {
        __builtin_memcpy(out, digits_ + first_, kBlock);
        out[size() - 1] = static_cast<byte>(last_);
    }

private:
    // Adds one to the digits above the last.
    void carry()
    {
        size_t i = kMaxDigits - 2;
        while (digits_[i] == '9')
            digits_[i--] = '0';
        ++digits_[i];
        if (i < first_)
            first_ = i;
    }

    char digits_[kMaxDigits + kBlock] = {};  // digits_[kMaxDigits - 1] is last_
    size_t first_ = kMaxDigits - 1;
    char last_ = '0';
    uint64_t value_ = 0;
};

// The progress lines, the count and msg::progress with its LF written as
// CR LF, for each of k more "<": counts c up and writes them at out, as
// many as fit before end (each line's copy may store kProgressSpan bytes);
// k keeps the number left unwritten. Returns the end of what was written.
constexpr size_t kProgressSpan = 40;
static_assert(kProgressSpan >= Count::kMaxDigits + msg::progress.n + 1 && kProgressSpan % 8 == 0,
              "room for the longest line, in words");
byte* progress_lines(Count& c, uint64_t& k, byte* out, const byte* end);

// The progress lines in runs: a run is the lines of the 10^r counts that
// share their digits above the last r, kept made in a buffer, so that the
// next run is the same lines with those digits patched, a column at a
// time, and each is written as it lies. A line is patched as it is taken,
// so that its bytes are fresh in the cache when they are written. The
// counts below 10^r are made as progress_lines makes them.
class LineRuns {
public:
    // The largest r that buf's n bytes hold, up to 5 (0: none).
    LineRuns(byte* buf, size_t n);
    unsigned digits() const { return r_; }

    struct Span {
        const byte* p;
        size_t n;
    };
    // The lines of the next of the k counts after from, up to the end of
    // a run (or of the buffer), or to the first line that ends past most
    // bytes; from and k move past them.
    Span next(Count& from, uint64_t& k, size_t most = ~size_t{0});

private:
    // Lines [a, b) of the run made, their digits above the last r those of
    // was, get those of now.
    void patch(uint64_t a, uint64_t b, const char* was, const char* now);

    byte* buf_;
    size_t cap_;
    unsigned r_ = 0;
    unsigned lines_ = 1;     // 10^r
    size_t made_ = 0;        // the digits of the run's counts (0: no run made)
    // The digits above the last r: of lines [0, patched_) of the run made,
    // and of the others.
    char prefix_[Count::kMaxDigits];
    char old_[Count::kMaxDigits];
    uint64_t patched_ = 0;
};

// Decimal text of v into buf (at least 11 bytes); returns its length.
size_t format_unsigned(uint32_t v, char* buf);

}  // namespace tagsnip
