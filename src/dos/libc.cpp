// The little of the C library that the MS-DOS build needs: what the
// compiler may call for copies, fills and searches.
#include <stddef.h>

extern "C" {

void* memcpy(void* d, const void* s, size_t n)
{
    char* dp = static_cast<char*>(d);
    const char* sp = static_cast<const char*>(s);
    asm volatile("rep movsb" : "+D"(dp), "+S"(sp), "+c"(n) : : "memory");
    return d;
}

void* memmove(void* d, const void* s, size_t n)
{
    char* dp = static_cast<char*>(d);
    const char* sp = static_cast<const char*>(s);
    if (dp <= sp || dp >= sp + n)
        return memcpy(d, s, n);
    while (n--)
        dp[n] = sp[n];
    return d;
}

void* memset(void* d, int c, size_t n)
{
    char* dp = static_cast<char*>(d);
    asm volatile("rep stosb" : "+D"(dp), "+c"(n) : "a"(c) : "memory");
    return d;
}

const void* memchr(const void* s, int c, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(s);
    for (; n != 0; --n, ++p)
        if (*p == static_cast<unsigned char>(c))
            return p;
    return nullptr;
}

size_t strlen(const char* s)
{
    size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

}  // extern "C"
