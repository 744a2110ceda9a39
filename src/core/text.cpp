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
