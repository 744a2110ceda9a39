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
// Usage: win_platform --identify
//   Checks identify() on what the system answers of a handle (its calls
//   caught); exits 0, or 1 after naming each case that failed.
// Usage: win_platform --console
//   Checks is_display() and clear_screen() on what the console answers
//   (its calls caught); exits 0, or 1 after naming each case that failed.
// Usage: win_platform --pipe-server NAME FILE
//   Serves FILE to one client of the named pipe \\.\pipe\NAME; exits 0
//   once it is written and the pipe closed.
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

// What the system says of a file, as --identify has it answer: the
// kind, the volume's serial and id (or a failure), its sizes and times (or
// a failure).
struct Told {
    bool on = false;
    DWORD type = FILE_TYPE_DISK;
    DWORD type_error = NO_ERROR;
    bool ids = true;
    bool index = true;
    bool attributes = true;
    ULONGLONG serial = 0;
    LONGLONG size = 0;
} told;

DWORD file_type_caught(HANDLE h)
{
    if (!told.on)
        return GetFileType(h);
    SetLastError(told.type_error);
    return told.type;
}

BOOL info_ex_caught(HANDLE h, FILE_INFO_BY_HANDLE_CLASS c, LPVOID out, DWORD n)
{
    if (!told.on)
        return GetFileInformationByHandleEx(h, c, out, n);
    SetLastError(ERROR_ACCESS_DENIED);
    if (c == FileIdInfo) {
        if (!told.ids)
            return FALSE;
        FILE_ID_INFO* i = static_cast<FILE_ID_INFO*>(out);
        i->VolumeSerialNumber = told.serial;
        memset(i->FileId.Identifier, 0x77, sizeof i->FileId.Identifier);
        return TRUE;
    }
    if (!told.attributes)
        return FALSE;
    if (c == FileStandardInfo) {
        FILE_STANDARD_INFO* i = static_cast<FILE_STANDARD_INFO*>(out);
        memset(i, 0, sizeof *i);
        i->EndOfFile.QuadPart = told.size;
        i->NumberOfLinks = 2;
        return TRUE;
    }
    FILE_BASIC_INFO* i = static_cast<FILE_BASIC_INFO*>(out);
    memset(i, 0, sizeof *i);
    i->LastWriteTime.QuadPart = 133000000012345678;
    i->ChangeTime.QuadPart = 133000000087654321;
    return TRUE;
}

BOOL info_caught(HANDLE h, LPBY_HANDLE_FILE_INFORMATION out)
{
    if (!told.on)
        return GetFileInformationByHandle(h, out);
    if (!told.index) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    memset(out, 0, sizeof *out);
    out->dwVolumeSerialNumber = static_cast<DWORD>(told.serial);
    out->nFileIndexLow = 0x1234;
    return TRUE;
}

// The console as --console has it answer: whether a handle is one (or
// a serial line), where its window is, and the region a clear blanks.
struct Console {
    bool on = false;
    bool console = false;
    bool serial = false;
    SHORT left = 0;  // the window's first column
    SMALL_RECT blanked{};
    int clears = 0;
} con;

BOOL console_mode_caught(HANDLE h, LPDWORD mode)
{
    if (!con.on)
        return GetConsoleMode(h, mode);
    *mode = 0;
    return con.console;
}

BOOL comm_state_caught(HANDLE h, LPDCB dcb)
{
    if (!con.on)
        return GetCommState(h, dcb);
    return con.serial;
}

DWORD tick_caught()
{
    return con.on ? 1000 : GetTickCount();
}

BOOL buffer_info_caught(HANDLE h, PCONSOLE_SCREEN_BUFFER_INFO info)
{
    if (!con.on)
        return GetConsoleScreenBufferInfo(h, info);
    memset(info, 0, sizeof *info);
    info->dwSize = COORD{200, 25};
    info->srWindow = SMALL_RECT{con.left, 0, static_cast<SHORT>(con.left + 79), 24};
    return TRUE;
}

BOOL output_caught(HANDLE h, const CHAR_INFO* cells, COORD size, COORD from, PSMALL_RECT region)
{
    if (!con.on)
        return WriteConsoleOutputW(h, cells, size, from, region);
    if (con.clears++ == 0 || region->Top == 0)
        con.blanked = *region;
    return TRUE;
}

BOOL cursor_caught(HANDLE h, COORD at)
{
    return con.on ? TRUE : SetConsoleCursorPosition(h, at);
}

}  // namespace

// The platform file itself, its console writes and file queries caught.
#define WriteConsoleW write_console_caught
#define GetFileType file_type_caught
#define GetFileInformationByHandleEx info_ex_caught
#define GetFileInformationByHandle info_caught
#define GetConsoleMode console_mode_caught
#define GetCommState comm_state_caught
#define GetTickCount tick_caught
#define GetConsoleScreenBufferInfo buffer_info_caught
#define WriteConsoleOutputW output_caught
#define SetConsoleCursorPosition cursor_caught
#include "../src/win32/platform.cpp"
#undef WriteConsoleW
#undef GetFileType
#undef GetFileInformationByHandleEx
#undef GetFileInformationByHandle
#undef GetConsoleMode
#undef GetCommState
#undef GetTickCount
#undef GetConsoleScreenBufferInfo
#undef WriteConsoleOutputW
#undef SetConsoleCursorPosition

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

// identify(), as the system answers.
int identities()
{
    using tagsnip::Identity;
    told.on = true;
    // Any handle that is not a standard one that is missing.
    plat::Handle h = reinterpret_cast<plat::Handle>(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    struct Case {
        const char* what;
        Told told;
        bool fails;
        Identity::Kind kind;
        Identity::Reach reach;
        uint64_t volume, size;
    } cases[] = {
        {"a pipe is no stored file", [] { Told t; t.on = true; t.type = FILE_TYPE_PIPE; return t; }(), false,
         Identity::pipe, Identity::own, 0, 0},
        {"unknown, and no error: no file", [] { Told t; t.on = true; t.type = FILE_TYPE_UNKNOWN; return t; }(),
         false, Identity::none, Identity::own, 0, 0},
        {"unknown, as the call failed: an error", [] {
             Told t; t.on = true; t.type = FILE_TYPE_UNKNOWN; t.type_error = ERROR_INVALID_HANDLE; return t;
         }(), true, Identity::none, Identity::own, 0, 0},
        {"a serial: aliased, with its size", [] { Told t; t.on = true; t.serial = 0xC0FFEE; t.size = 1234; return t; }(),
         false, Identity::storage, Identity::aliased, 0xC0FFEE, 1234},
        {"serial 0: layered, with its size", [] { Told t; t.on = true; t.size = 99; return t; }(), false,
         Identity::storage, Identity::layered, 0, 99},
        {"no 128-bit id: the file index", [] { Told t; t.on = true; t.ids = false; t.serial = 0xBEEF; t.size = 5; return t; }(),
         false, Identity::storage, Identity::aliased, 0xBEEF, 5},
        {"no id at all: an error", [] { Told t; t.on = true; t.ids = false; t.index = false; return t; }(), true,
         Identity::storage, Identity::own, 0, 0},
        {"a serial, no attributes: its own", [] { Told t; t.on = true; t.serial = 0xC0FFEE; t.attributes = false; return t; }(),
         false, Identity::storage, Identity::own, 0xC0FFEE, 0},
        {"serial 0, no attributes: an error", [] { Told t; t.on = true; t.attributes = false; return t; }(), true,
         Identity::storage, Identity::own, 0, 0},
    };
    for (const Case& c : cases) {
        told = c.told;
        Identity id;
        plat::Error e = plat::identify(h, id);
        if (c.fails) {
            check(e != 0, c.what);
            continue;
        }
        check(e == 0 && id.kind == c.kind, c.what);
        if (c.kind != Identity::storage)
            continue;
        check(id.reach == c.reach && id.volume == c.volume && id.size == c.size, c.what);
        if (c.reach != Identity::own)
            check(id.links == 2 && id.written == 133000000012345678 && id.changed == 133000000087654321 &&
                      id.written_second == 13300000001,
                  c.what);
    }
    told = Told();
    return failures == 0 ? 0 : 1;
}

// is_display() and clear_screen() on what the console answers.
int console()
{
    told.on = true;
    told.type = FILE_TYPE_CHAR;
    con.on = true;
    plat::Handle h = reinterpret_cast<plat::Handle>(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // A console and a serial line show what they get at once; the null
    // device (neither) shows nothing: it is taken as a file.
    con.console = true;
    check(plat::is_display(h), "a console is a display");
    con.console = false;
    con.serial = true;
    check(plat::is_display(h), "a serial line is a display");
    con.serial = false;
    check(!plat::is_display(h), "the null device is no display");
    told.type = FILE_TYPE_DISK;
    check(!plat::is_display(h), "a file is no display");

    // A clear within a frame of the last look, after the program wrote a
    // line to the console that scrolled the window back to the first
    // column: the window is looked for again.
    static CHAR_INFO blank[80 * 25];
    screen.out = reinterpret_cast<HANDLE>(h);
    screen.blank = blank;
    screen.window = SMALL_RECT{40, 0, 119, 24};
    screen.band = 25;
    con.left = 40;
    con.clears = 0;
    plat::clear_screen(false);
    check(con.clears == 1 && con.blanked.Left == 40, "the window where it was found");
    con.left = 0;
    con.console = true;
    check(plat::write(h, "1 HTML tags removed\r\n", 21) == 0, "a line written to the console");
    con.clears = 0;
    plat::clear_screen(false);
    check(con.clears == 1 && con.blanked.Left == 0 && con.blanked.Right == 79,
          "the window found again after a line was written");
    con.left = 40;
    con.clears = 0;
    plat::clear_screen(false);
    check(con.clears == 1 && con.blanked.Left == 0, "within a frame, nothing written: the window as last found");
    screen = Screen();
    con = Console();
    told = Told();
    return failures == 0 ? 0 : 1;
}

}  // namespace

namespace {

// Serves the file data as the named pipe \\.\pipe\NAME to one client:
// "ready" on standard output once the pipe is there, then the file in
// pieces of 1000 bytes, then the pipe closed (the client's next read is
// ERROR_BROKEN_PIPE).
int pipe_server(const char* name, const char* data)
{
    wchar_t path[256];
    swprintf(path, 256, L"\\\\.\\pipe\\%hs", name);
    HANDLE pipe = CreateNamedPipeW(path, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                   nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 2;
    printf("ready\n");
    fflush(stdout);
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
        return 3;
    FILE* f = fopen(data, "rb");
    if (f == nullptr)
        return 4;
    char piece[1000];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, f)) != 0) {
        DWORD done;
        if (!WriteFile(pipe, piece, static_cast<DWORD>(n), &done, nullptr) || done != n)
            return 5;
    }
    fclose(f);
    FlushFileBuffers(pipe);
    CloseHandle(pipe);
    return 0;
}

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
    if (argc != 2 && argc != 4)
        return 125;
    if (strcmp(argv[1], "--conversions") == 0)
        return conversions();
    if (strcmp(argv[1], "--identify") == 0)
        return identities();
    if (argc == 4 && strcmp(argv[1], "--pipe-server") == 0)
        return pipe_server(argv[2], argv[3]);
    if (strcmp(argv[1], "--console") == 0)
        return console();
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
