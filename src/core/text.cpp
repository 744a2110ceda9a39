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

byte* escape_name_byte(byte c, byte* out)
{
    if (c >= 0x20 && c != 0x7F) {
        *out = c;
        return out + 1;
    }
    static const char hex[] = "0123456789ABCDEF";
    out[0] = '\\';
    out[1] = 'x';
    out[2] = static_cast<byte>(hex[c >> 4]);
    out[3] = static_cast<byte>(hex[c & 15]);
    return out + 4;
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
