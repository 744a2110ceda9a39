// The Windows platform file's parts that no run of the program reaches
// under wine, on their own: the output open and its discard (an output
// just made is never another file of the run there), and the conversions
// between the program's WTF-8 and the system's UTF-16 (the console's
// writes caught here, where a piece ends inside a character).
//
// And its threads.
//
// Usage: win_platform NAME
//   Opens NAME as the output and, where that made it, writes to it and
//   discards it. Exits 0 when it made and removed it, 1 when NAME existed
//   (left as it was), 2 when the open failed, 3 when the discard failed.
// Usage: win_platform --conversions
//   Checks the conversions; exits 0, or 1 after naming each that failed.
// Usage: win_platform --threads
//   Starts a thread that hands its thread id back through the lock and a
//   wake-up. Exits 0 when that is another thread than the main one, 4 when
//   none could be started, 5 when it ran in the main thread.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

namespace {

// What the console was given, unit for unit.
wchar_t console_got[16384];
size_t console_len;

BOOL write_console_caught(HANDLE, const void* w, DWORD n, LPDWORD done, LPVOID)
{
    if (console_len + n > sizeof console_got / sizeof console_got[0])
        return FALSE;
    memcpy(console_got + console_len, w, n * sizeof(wchar_t));
    console_len += n;
    *done = n;
    return TRUE;
}

}  // namespace

// The platform file itself, its console writes caught.
#define WriteConsoleW write_console_caught
#include "../src/win32/platform.cpp"
#undef WriteConsoleW

namespace {

int failures;

void check(bool ok, const char* what)
{
    if (!ok) {
        printf("failed: %s\n", what);
        ++failures;
    }
}

// Units to WTF-8 and back.
void round_trip(const wchar_t* w, size_t n, const char* want, const char* what)
{
    char got[64];
    char* end = to_wtf8(w, n, got);
    *end = '\0';
    check(strcmp(got, want) == 0, what);
    wchar_t back[64];
    check(from_wtf8(got, back) && memcmp(back, w, n * sizeof(wchar_t)) == 0 && back[n] == 0, what);
}

int conversions()
{
    // A surrogate pair is one character; a lone surrogate keeps its
    // value, whatever comes after it, the first private-use character
    // (U+E000, just past the low surrogates) too.
    const wchar_t pair[] = {0xD801, 0xDC00};
    round_trip(pair, 2, "\xF0\x90\x90\x80", "a surrogate pair is U+10400");
    const wchar_t high_e000[] = {0xD800, 0xE000};
    round_trip(high_e000, 2, "\xED\xA0\x80\xEE\x80\x80", "U+D800 U+E000 are two");
    const wchar_t high_dbff[] = {0xD800, 0xDBFF};
    round_trip(high_dbff, 2, "\xED\xA0\x80\xED\xAF\xBF", "two high surrogates are two");
    const wchar_t low_high[] = {0xDC00, 0xD800};
    round_trip(low_high, 2, "\xED\xB0\x80\xED\xA0\x80", "a low then a high surrogate are two");
    const wchar_t last[] = {0xDBFF, 0xDFFF};
    round_trip(last, 2, "\xF4\x8F\xBF\xBF", "U+10FFFF");

    // A long message whose pieces would end inside a character: each of
    // 1 to 4 bytes, at every place around a piece's end.
    const char* chars[] = {"a", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
    const wchar_t* wide[] = {L"a", L"\u00E9", L"\u65E5", L"\U0001F600"};
    for (int c = 0; c < 4; ++c) {
        for (size_t before = 2040; before <= 2050; ++before) {
            char msg[4200];
            memset(msg, 'x', before);
            size_t n = before;
            for (int k = 0; k < 3; ++k) {
                size_t len = strlen(chars[c]);
                memcpy(msg + n, chars[c], len);
                n += len;
            }
            memset(msg + n, 'y', 2100);
            n += 2100;
            console_len = 0;
            plat::Error e = write_console(nullptr, msg, n);
            wchar_t want[4200];
            size_t m = 0;
            for (size_t i = 0; i < before; ++i)
                want[m++] = L'x';
            for (int k = 0; k < 3; ++k)
                for (const wchar_t* u = wide[c]; *u != 0; ++u)
                    want[m++] = *u;
            for (int i = 0; i < 2100; ++i)
                want[m++] = L'y';
            char what[96];
            snprintf(what, sizeof what, "a %d-byte character after %u bytes, to the console", c + 1,
                     static_cast<unsigned>(before));
            check(e == 0 && console_len == m && memcmp(console_got, want, m * sizeof(wchar_t)) == 0, what);
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

namespace {

struct Handed {
    DWORD id = 0;
    bool done = false;
    bool ended = false;  // set last, a while after the hand-back
};

void hand_back(void* p)
{
    Handed& h = *static_cast<Handed*>(p);
    plat::lock();
    h.id = GetCurrentThreadId();
    h.done = true;
    plat::wake(&h);
    plat::unlock();
    Sleep(100);
    h.ended = true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 125;
    if (strcmp(argv[1], "--conversions") == 0)
        return conversions();
    if (strcmp(argv[1], "--threads") == 0) {
        Handed h;
        plat::Thread t;
        if (!plat::start_thread(hand_back, &h, t))
            return 4;
        plat::lock();
        while (!h.done)
            plat::wait(&h);
        plat::unlock();
        plat::join(t);
        if (!h.ended)
            return 6;
        return h.id != GetCurrentThreadId() ? 0 : 5;
    }
    plat::Handle h;
    bool created = false;
    if (plat::open_output(argv[1], h, created) != 0)
        return 2;
    if (!created)
        return plat::close(h) == 0 ? 1 : 125;
    if (plat::write(h, "x", 1) != 0)
        return 125;
    return plat::discard(h, argv[1]) == 0 ? 0 : 3;
}
