// Starts a program with a command line given byte for byte, as Windows
// passes it on (a shell would rebuild it from its words), and exits with
// the program's status.
//
// Usage: win_launch [-o HANDLE] [-O FILE] [-A FILE] [-E FILE] [-H FILE] [-a ATTR] [-t ATTR]
//                   [-w COLS] [-r ROWS] [-x COL] PROGRAM LINE-FILE
//   LINE-FILE holds the command line in WTF-8 (UTF-8, and an unpaired
//      surrogate as the three bytes of its value), without a line end.
//   -o HANDLE: the program's standard output handle, as a number ("0" for
//      none); otherwise it gets the launcher's.
//   -O FILE, -A FILE: standard output into FILE, emptied first or appended
//      to, as a Windows shell redirects it.
//   -a ATTR: first paints the whole console in colour ATTR (a number).
//   -t ATTR: makes ATTR the colour that text is written in.
//   -w COLS: makes the console's buffer COLS wide, wider than its window,
//      and fills every cell of it with "#".
//   -r ROWS: makes the buffer ROWS high (after -w), all "#" too.
//   -x COL: scrolls the window sideways to start at column COL.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

namespace {

// The UTF-16 of [s, s + n) (n -1: up to its NUL), WTF-8, NUL-terminated.
wchar_t* widen(const char* s, int n)
{
    if (n < 0)
        n = static_cast<int>(strlen(s));
    wchar_t* w = static_cast<wchar_t*>(calloc(static_cast<size_t>(n) + 1, sizeof(wchar_t)));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + n;
    wchar_t* out = w;
    while (p < end) {
        unsigned c = *p++;
        int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        c &= 0x7Fu >> more;
        for (; more > 0 && p < end; --more)
            c = (c << 6) | (*p++ & 0x3Fu);
        if (c >= 0x10000) {
            *out++ = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            c = 0xDC00 + ((c - 0x10000) & 0x3FF);
        }
        *out++ = static_cast<wchar_t>(c);
    }
    return w;
}

int fail(const char* what)
{
    DWORD done;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    WriteFile(err, "win_launch: ", 12, &done, nullptr);
    WriteFile(err, what, static_cast<DWORD>(strlen(what)), &done, nullptr);
    WriteFile(err, "\r\n", 2, &done, nullptr);
    return 125;
}

// Paints every cell in attr, or with text set, only the colour text is
// written in.
bool paint(WORD attr, bool text)
{
    HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (con == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(con, &info))
        return false;
    DWORD done;
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    return text ? SetConsoleTextAttribute(con, attr) != 0
                : FillConsoleOutputAttribute(con, attr, cells, COORD{0, 0}, &done) != 0;
}

// The buffer cols wide and rows high (0: as it is), every cell of it "#".
bool size_buffer(SHORT cols, SHORT rows)
{
    HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (con == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(con, &info))
        return false;
    COORD want{cols != 0 ? cols : info.dwSize.X, rows != 0 ? rows : info.dwSize.Y};
    if (!SetConsoleScreenBufferSize(con, want) || !GetConsoleScreenBufferInfo(con, &info) ||
        info.dwSize.X != want.X || info.dwSize.Y != want.Y)
        return false;
    DWORD done;
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    return FillConsoleOutputCharacterW(con, L'#', cells, COORD{0, 0}, &done) != 0;
}

// The window, as wide as it is, from column col.
bool scroll_to(SHORT col)
{
    HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (con == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(con, &info))
        return false;
    SMALL_RECT w = info.srWindow;
    w.Right = static_cast<SHORT>(col + (w.Right - w.Left));
    w.Left = col;
    return SetConsoleWindowInfo(con, TRUE, &w) != 0 && GetConsoleScreenBufferInfo(con, &info) &&
           info.srWindow.Left == col;
}

}  // namespace

int main(int argc, char** argv)
{
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    int i = 1;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        unsigned long long v = strtoull(argv[i + 1], nullptr, 0);
        if (strcmp(argv[i], "-O") == 0 || strcmp(argv[i], "-A") == 0) {
            bool append = argv[i][1] == 'A';
            si.hStdOutput = CreateFileA(argv[i + 1], append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                        append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
            if (si.hStdOutput == INVALID_HANDLE_VALUE)
                return fail("cannot open the output file");
        } else if (strcmp(argv[i], "-E") == 0) {
            si.hStdError = CreateFileA(argv[i + 1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_ALWAYS, 0, nullptr);
            if (si.hStdError == INVALID_HANDLE_VALUE)
                return fail("cannot open the error file");
        } else if (strcmp(argv[i], "-H") == 0) {
            if (CreateFileA(argv[i + 1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr) == INVALID_HANDLE_VALUE)
                return fail("cannot hold the file");
        } else if (strcmp(argv[i], "-o") == 0)
            si.hStdOutput = reinterpret_cast<HANDLE>(v);
        else if (strcmp(argv[i], "-w") == 0) {
            if (!size_buffer(static_cast<SHORT>(v), 0))
                return fail("cannot widen the console's buffer");
        } else if (strcmp(argv[i], "-r") == 0) {
            if (!size_buffer(0, static_cast<SHORT>(v)))
                return fail("cannot make the console's buffer higher");
        } else if (strcmp(argv[i], "-x") == 0) {
            if (!scroll_to(static_cast<SHORT>(v)))
                return fail("cannot scroll the console's window");
        } else if (strcmp(argv[i], "-a") != 0 && strcmp(argv[i], "-t") != 0)
            return fail("no such option");
        else if (!paint(static_cast<WORD>(v), argv[i][1] == 't'))
            return fail("no console to paint");
    }
    if (argc - i != 2)
        return fail("usage: win_launch [-o HANDLE] [-O FILE] [-A FILE] [-E FILE] [-H FILE] [-a ATTR] [-t ATTR] [-w COLS] [-r ROWS] [-x COL] PROGRAM LINE-FILE");
    HANDLE f = CreateFileA(argv[i + 1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return fail("cannot open the line file");
    static char line[65536];
    DWORD n = 0;
    ReadFile(f, line, sizeof line - 1, &n, nullptr);
    CloseHandle(f);

    PROCESS_INFORMATION pi;
    wchar_t* program = widen(argv[i], -1);
    wchar_t* cmdline = widen(line, static_cast<int>(n));
    if (!CreateProcessW(program, cmdline, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return fail("cannot start the program");
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(pi.hProcess, &status);
    return static_cast<int>(status);
}
