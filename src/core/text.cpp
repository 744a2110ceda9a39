#include "text.hpp"

namespace tagsnip {

byte* encode_text(const char* s, size_t n, byte* out)
{
    const char* end = s + n;
    while (s != end) {
        const void* hit = __builtin_memchr(s, kLf, static_cast<size_t>(end - s));
        const char* stop = hit ? static_cast<const char*>(hit) : end;
        size_t run = static_cast<size_t>(stop - s);
        __builtin_memcpy(out, s, run);
        out += run;
        s = stop;
        if (s != end) {
            *out++ = kCr;
            *out++ = kLf;
            ++s;
        }
    }
    return out;
}

namespace {

const char hex[] = "0123456789ABCDEF";

byte* escape_byte(byte c, byte* out)
{
    out[0] = '\\';
    out[1] = 'x';
    out[2] = static_cast<byte>(hex[c >> 4]);
    out[3] = static_cast<byte>(hex[c & 15]);
    return out + 4;
}

bool continues(byte c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the UTF-8 sequence at s (1 to 4), or 0 if it is not one;
// in WTF-8 a surrogate's three bytes count as one, with surrogate set.
size_t sequence(const byte* s, NameCode code, bool& surrogate)
{
    surrogate = false;
    byte c = s[0];
    if (c < 0x80)
        return 1;
    // The range of the second byte after each lead, as UTF-8 allows it.
    byte lo = 0x80, hi = 0xBF;
    size_t n;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED && code != NameCode::wtf8)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (s[1] < lo || s[1] > hi)
        return 0;
    for (size_t i = 2; i < n; ++i)
        if (!continues(s[i]))
            return 0;
    surrogate = c == 0xED && s[1] >= 0xA0;
    return n;
}

}  // namespace

byte* escape_name(const char*& name, NameCode code, byte* out)
{
    const byte* s = reinterpret_cast<const byte*>(name);
    byte c = s[0];
    if (c < 0x20 || c == 0x7F) {
        ++name;
        return escape_byte(c, out);
    }
    if (c < 0x80 || code == NameCode::bytes) {
        ++name;
        *out = c;
        return out + 1;
    }
    bool surrogate;
    size_t n = sequence(s, code, surrogate);
    if (n == 0) {
        ++name;
        return escape_byte(c, out);
    }
    name += n;
    if (surrogate) {
        unsigned u = 0xD000u | (static_cast<unsigned>(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        out[0] = '\\';
        out[1] = 'u';
        for (int i = 0; i < 4; ++i)
            out[2 + i] = static_cast<byte>(hex[(u >> (12 - 4 * i)) & 15]);
        return out + 6;
    }
    if (c == 0xC2 && s[1] < 0xA0)  // a C1 control
        return escape_byte(s[1], escape_byte(c, out));
    for (size_t i = 0; i < n; ++i)
        out[i] = s[i];
    return out + n;
}

byte* progress_lines(Count& c, uint64_t& k, byte* out, const byte* end)
{
    static_assert(msg::progress.lf + 1 == msg::progress.n, "one LF, at the end");
    constexpr size_t span = kProgressSpan;
    byte line[span];
    while (k != 0 && static_cast<size_t>(end - out) >= span) {
        // The next count's line. The lines after it, up to the next ten,
        // differ only in their last digit.
        ++c;
        --k;
        size_t digits = c.size();
        c.copy_to(line);
        __builtin_memcpy(line + digits, msg::progress.s, msg::progress.lf);
        __builtin_memcpy(line + digits + msg::progress.lf, "\r\n", 2);
        size_t len = digits + msg::progress.lf + 2;
        __builtin_memcpy(out, line, span);
        out += len;
        unsigned more = 9 - c.last_digit();
        if (more > k)
            more = static_cast<unsigned>(k);
        while (more != 0 && static_cast<size_t>(end - out) < (more - 1) * len + span)
            --more;
        // Kept in registers: stores through out could alias line.
        uint64_t w[span / 8];
        __builtin_memcpy(w, line, span);
        byte last = line[digits - 1];
        for (unsigned i = 0; i < more; ++i) {
            __builtin_memcpy(out, w, span);
            out[digits - 1] = ++last;
            out += len;
        }
        c.advance(more);
        k -= more;
    }
    return out;
}

LineRuns::LineRuns(byte* buf, size_t n) : buf_(buf), cap_(n)
{
    while (r_ < 5 && static_cast<size_t>(lines_) * 10 * kProgressSpan <= n) {
        ++r_;
        lines_ *= 10;
    }
}

namespace {

bool same_digits(const char* a, const byte* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != static_cast<char>(b[i]))
            return false;
    }
    return true;
}

}  // namespace

void LineRuns::patch(uint64_t a, uint64_t b, const char* was, const char* now)
{
    const size_t top = made_ - r_;
    const size_t len = made_ + msg::progress.lf + 2;
    for (size_t i = 0; i < top; ++i) {
        if (was[i] == now[i])
            continue;
        byte* o = buf_ + a * len + i;
        for (uint64_t j = a; j < b; ++j, o += len)
            *o = static_cast<byte>(now[i]);
    }
}

LineRuns::Span LineRuns::next(Count& from, uint64_t& k, size_t most)
{
    Count first = from;
    ++first;
    byte text[Count::kBlock];
    first.copy_to(text);
    const size_t d = first.size();
    if (d <= r_ || r_ == 0) {
        made_ = 0;
        // Lines while one starts within most bytes.
        size_t room = cap_ > kProgressSpan && most < cap_ - kProgressSpan ? most + kProgressSpan : cap_;
        byte* end = progress_lines(from, k, buf_, buf_ + room);
        return Span{buf_, static_cast<size_t>(end - buf_)};
    }
    const size_t top = d - r_;  // the run's own digits
    const size_t len = d + msg::progress.lf + 2;
    if (made_ != d) {
        // Every line of the run, counted up from its first in its last r digits.
        byte line[kProgressSpan];
        __builtin_memcpy(line, text, top);
        for (size_t i = top; i < d; ++i)
            line[i] = '0';
        __builtin_memcpy(line + d, msg::progress.s, msg::progress.lf);
        __builtin_memcpy(line + d + msg::progress.lf, "\r\n", 2);
        byte* o = buf_;
        for (unsigned j = 0; j < lines_; ++j, o += len) {
            __builtin_memcpy(o, line, len);
            for (size_t i = d; i-- > top && ++line[i] > '9';)
                line[i] = '0';
        }
        made_ = d;
        __builtin_memcpy(prefix_, text, top);
        patched_ = lines_;
    } else if (!same_digits(prefix_, text, top)) {
        // A new run: the lines not yet patched to the last get its digits
        // first, so that all but those patched now have one run's.
        if (patched_ != lines_)
            patch(patched_, lines_, old_, prefix_);
        __builtin_memcpy(old_, prefix_, top);
        __builtin_memcpy(prefix_, text, top);
        patched_ = 0;
    }
    uint64_t at = 0;
    for (size_t i = top; i < d; ++i)
        at = at * 10 + (text[i] - '0');
    uint64_t n = lines_ - at;
    if (n > k)
        n = k;
    if (n > most / len + 1)
        n = most / len + 1;
    if (at + n > patched_) {
        patch(patched_, at + n, old_, prefix_);
        patched_ = at + n;
    }
    from += n;
    k -= n;
    return Span{buf_ + at * len, static_cast<size_t>(n) * len};
}

size_t length(const char* s)
{
    return __builtin_strlen(s);
}

size_t format_unsigned(uint32_t v, char* buf)
{
    char tmp[10];
    size_t n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i)
        buf[i] = tmp[n - 1 - i];
    buf[n] = '\0';
    return n;
}

}  // namespace tagsnip
