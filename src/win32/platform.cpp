// The platform interface on Windows: the Win32 API of KERNEL32 only. Names
// are UTF-8 in the program and UTF-16 to the system; text for a console
// goes out as UTF-16 too.
#include "../platform.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "../core/cmdline.hpp"
#include "../core/text.hpp"

namespace {

HANDLE win(plat::Handle h)
{
    return reinterpret_cast<HANDLE>(h);
}

// A standard stream that the program started without: these stand in for
// it, so that no file opened later can be taken for it, and nothing
// written to it goes anywhere.
constexpr plat::Handle no_std_out = -16;
constexpr plat::Handle no_std_err = -17;

// Whether h is one the system can be given: neither of those, nor NULL
// nor INVALID_HANDLE_VALUE.
bool usable(plat::Handle h)
{
    return h != 0 && h != -1 && h != no_std_out && h != no_std_err;
}

plat::Handle std_handles[2] = {no_std_out, no_std_err};

// The console window as it was at start (its size is what a clear blanks),
// and the colour of the cell under the cursor then: what a clear fills it
// with.
struct Screen {
    HANDLE out = INVALID_HANDLE_VALUE;  // CONOUT$, the console itself
    SMALL_RECT window{};
    COORD at{};  // the window's top-left corner, as last found
    DWORD found = 0;  // when
    bool moved = false;  // written to since: the window may have moved
    WORD attr = 0;
    CHAR_INFO* blank = nullptr;  // a band of the window's cells as a clear leaves them
    SHORT band = 0;              // the rows of a band
} screen;

void* allocate(size_t n)
{
    return HeapAlloc(GetProcessHeap(), 0, n);
}

void release(void* p)
{
    if (p != nullptr)
        HeapFree(GetProcessHeap(), 0, p);
}

// Names are WTF-8 in the program: UTF-8, with an unpaired UTF-16
// surrogate kept as the three bytes UTF-8 would give its value, so that
// every name the system can hold comes back to it unit for unit.

// Writes the WTF-8 of [w, w + n) at out (at most 3 bytes a unit); returns
// the end of what was written.
char* to_wtf8(const wchar_t* w, size_t n, char* out)
{
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = w[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(w[++i]) - 0xDC00);
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
            continue;
        }
        int more = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
        static const unsigned char lead[] = {0, 0xC0, 0xE0, 0xF0};
        *out++ = static_cast<char>(lead[more] | (c >> (6 * more)));
        while (more-- > 0)
            *out++ = static_cast<char>(0x80 | ((c >> (6 * more)) & 0x3F));
    }
    return out;
}

// The UTF-16 of NUL-terminated WTF-8 s at out (room for as many units as
// s has bytes, and its NUL); false where s is not WTF-8.
bool from_wtf8(const char* s, wchar_t* out)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (uint32_t c = *p++) {
        int more = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2
                 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
        if (more < 0)
            return false;
        c &= 0x7Fu >> more;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (*p & 0x3Fu);
        }
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[more] || c > 0x10FFFF)
            return false;
        if (c >= 0x10000) {
            *out++ = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            c = 0xDC00 + ((c - 0x10000) & 0x3FF);
        }
        *out++ = static_cast<wchar_t>(c);
    }
    *out = 0;
    return true;
}

// name as UTF-16, NUL-terminated, in storage of its own (release() it);
// nullptr with the error set when it cannot be had.
wchar_t* wide_name(const char* name)
{
    size_t n = tagsnip::length(name) + 1;
    wchar_t* w = static_cast<wchar_t*>(allocate(n * sizeof(wchar_t)));
    if (w == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!from_wtf8(name, w)) {
        release(w);
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return nullptr;
    }
    return w;
}

plat::Error open_file(const char* name, DWORD access, DWORD share, DWORD disposition,
                      DWORD flags, HANDLE& h)
{
    wchar_t* w = wide_name(name);
    if (w == nullptr)
        return static_cast<plat::Error>(GetLastError());
    h = CreateFileW(w, access, share, nullptr, disposition, flags, nullptr);
    plat::Error e = h == INVALID_HANDLE_VALUE ? static_cast<plat::Error>(GetLastError()) : 0;
    release(w);
    return e;
}

bool is_console(plat::Handle h)
{
    DWORD mode;
    return usable(h) && GetConsoleMode(win(h), &mode) != 0;
}

// One system call moves at most this much: DWORD counts, well below 4 GiB.
constexpr size_t max_transfer = 1u << 30;

plat::Error write_file(HANDLE h, const char* p, size_t n)
{
    while (n != 0) {
        DWORD part = static_cast<DWORD>(n < max_transfer ? n : max_transfer);
        DWORD done = 0;
        if (!WriteFile(h, p, part, &done, nullptr))
            return static_cast<plat::Error>(GetLastError());
        if (done == 0)
            return ERROR_DISK_FULL;
        p += done;
        n -= done;
    }
    return 0;
}

// UTF-8 to the console as UTF-16, a piece at a time; pieces end between
// characters.
plat::Error write_console(HANDLE h, const char* p, size_t n)
{
    constexpr size_t piece = 2048;
    wchar_t wide[piece];
    while (n != 0) {
        size_t k = n < piece ? n : piece;
        if (k < n) {
            // Back off to the start of a character (at most 3 bytes).
            size_t j = k;
            while (j > k - 3 && (static_cast<unsigned char>(p[j]) & 0xC0) == 0x80)
                --j;
            k = j;
        }
        int len = MultiByteToWideChar(CP_UTF8, 0, p, static_cast<int>(k), wide, piece);
        if (len <= 0)
            return static_cast<plat::Error>(GetLastError());
        const wchar_t* w = wide;
        DWORD left = static_cast<DWORD>(len);
        while (left != 0) {
            DWORD done = 0;
            if (!WriteConsoleW(h, w, left, &done, nullptr))
                return static_cast<plat::Error>(GetLastError());
            if (done == 0)
                return ERROR_WRITE_FAULT;
            w += done;
            left -= done;
        }
        p += k;
        n -= k;
    }
    // A line end may have scrolled the window (back to the first column).
    __atomic_store_n(&screen.moved, true, __ATOMIC_RELAXED);
    return 0;
}

// A standard stream as the program started with it, or its stand-in: a
// handle value that names no open object would be taken by the next file
// opened.
plat::Handle std_handle(DWORD which, plat::Handle missing)
{
    HANDLE h = GetStdHandle(which);
    DWORD flags;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetHandleInformation(h, &flags))
        return missing;
    return reinterpret_cast<plat::Handle>(h);
}

// The command line's words, WTF-8, in storage kept for the whole run.
bool split_own_line(int& argc, char**& argv)
{
    const wchar_t* line = GetCommandLineW();
    size_t units = 0;
    while (line[units] != 0)
        ++units;
    size_t len = 3 * units;  // without its NUL
    char* utf8 = static_cast<char*>(allocate(len + 1));
    char* store = static_cast<char*>(allocate(2 * len + 1));
    // A word takes at least one byte and one separator.
    size_t max_words = len / 2 + 1;
    char** words = static_cast<char**>(allocate((max_words + 1) * sizeof(char*)));
    if (utf8 == nullptr || store == nullptr || words == nullptr) {
        release(utf8);
        release(store);
        release(words);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    len = static_cast<size_t>(to_wtf8(line, units, utf8) - utf8);
    int count = tagsnip::split_command_line(utf8, len, store, words, static_cast<int>(max_words));
    release(utf8);
    words[count] = nullptr;
    argc = count;
    argv = words;
    return true;
}

void find_console()
{
    HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    WORD attr;
    DWORD got = 0;
    if (!GetConsoleScreenBufferInfo(h, &info) ||
        !ReadConsoleOutputAttribute(h, &attr, 1, info.dwCursorPosition, &got) || got != 1) {
        CloseHandle(h);
        return;
    }
    screen.out = h;
    screen.window = info.srWindow;
    screen.at = COORD{info.srWindow.Left, info.srWindow.Top};
    screen.found = GetTickCount();
    screen.attr = attr;
    // A console takes at most 64 KB of cells a call (older ones; newer
    // ones take more): bands of rows within that.
    constexpr size_t band_cells = 60 * 1024 / sizeof(CHAR_INFO);
    size_t width = static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    size_t rows = static_cast<size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
    size_t band = band_cells / width < rows ? band_cells / width : rows;
    if (band == 0)
        band = 1;
    size_t cells = band * width;
    screen.band = static_cast<SHORT>(band);
    screen.blank = static_cast<CHAR_INFO*>(allocate(cells * sizeof(CHAR_INFO)));
    for (size_t i = 0; screen.blank != nullptr && i < cells; ++i) {
        screen.blank[i].Char.UnicodeChar = L' ';
        screen.blank[i].Attributes = attr;
    }
}

}  // namespace

namespace plat {

Error start(int& argc, char**& argv)
{
    std_handles[0] = std_handle(STD_OUTPUT_HANDLE, no_std_out);
    std_handles[1] = std_handle(STD_ERROR_HANDLE, no_std_err);
    find_console();
    if (!split_own_line(argc, argv))
        return static_cast<Error>(GetLastError());
    return 0;
}

Handle std_out()
{
    return std_handles[0];
}

Handle std_err()
{
    return std_handles[1];
}

Error open_input(const char* name, Handle& h)
{
    HANDLE f;
    Error e = open_file(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, f);
    if (e != 0)
        return e;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(f, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(f);
        return ERROR_ACCESS_DENIED;  // what opening a directory gives
    }
    h = reinterpret_cast<Handle>(f);
    return 0;
}

namespace {

// An existing output that another program holds open without letting it
// be written (wine's cmd does so with a redirected standard output): it is
// opened to be identified only, so that the checks name it for what it is,
// and emptying it then fails as opening it for writing did.
HANDLE held = INVALID_HANDLE_VALUE;

// Refuses an existing file that CreateFile with CREATE_ALWAYS would
// refuse or that nobody may write: read-only, hidden or system. Wine does
// not apply that rule itself.
Error writable(HANDLE f)
{
    FILE_BASIC_INFO info;
    if (!GetFileInformationByHandleEx(f, FileBasicInfo, &info, sizeof info))
        return static_cast<Error>(GetLastError());
    constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    return (info.FileAttributes & kept) != 0 ? ERROR_ACCESS_DENIED : 0;
}

}  // namespace

Error open_output(const char* name, Handle& h, bool& created)
{
    wchar_t* w = wide_name(name);
    if (w == nullptr)
        return static_cast<Error>(GetLastError());
    // The attributes are read too: the checks need them. A file made here
    // is opened with the right to delete it, for discard(); an existing
    // one without, as that may not be the user's to delete. Three tries at
    // most while the name comes and goes; a name that exists but opens as
    // no file (a dangling symbolic link) is created through, as a shell's
    // ">" does, and the file is not known to be this run's.
    constexpr DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    created = false;
    HANDLE f = INVALID_HANDLE_VALUE;
    DWORD e = 0;
    for (int tries = 0; tries < 3; ++tries) {
        f = CreateFileW(w, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f != INVALID_HANDLE_VALUE)
            break;
        e = GetLastError();
        if (e == ERROR_SHARING_VIOLATION) {
            // Opening for the attributes alone is never refused for sharing.
            f = held = CreateFileW(w, FILE_READ_ATTRIBUTES, share | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            if (f == INVALID_HANDLE_VALUE)
                e = GetLastError();
            break;
        }
        if (e != ERROR_FILE_NOT_FOUND)
            break;
        f = CreateFileW(w, access | DELETE, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            created = true;
            break;
        }
        e = GetLastError();
        if (e != ERROR_FILE_EXISTS)
            break;
        f = CreateFileW(w, access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f != INVALID_HANDLE_VALUE)
            break;
        e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND)
            break;
    }
    release(w);
    if (f == INVALID_HANDLE_VALUE)
        return static_cast<Error>(e);
    // A file made here is new: its attributes are the ones given.
    if (!created && GetFileType(f) == FILE_TYPE_DISK) {
        if (Error a = writable(f)) {
            CloseHandle(f);
            held = INVALID_HANDLE_VALUE;
            return a;
        }
    }
    h = reinterpret_cast<Handle>(f);
    return 0;
}

Error discard(Handle h, const char* name)
{
    // Deleted through the handle it was made with, never by name: another
    // file put there meanwhile stays.
    (void)name;
    FILE_DISPOSITION_INFO gone;
    gone.DeleteFile = TRUE;
    Error e = SetFileInformationByHandle(win(h), FileDispositionInfo, &gone, sizeof gone)
                  ? 0
                  : static_cast<Error>(GetLastError());
    Error c = close(h);
    return e != 0 ? e : c;
}

Error truncate(Handle h)
{
    if (!usable(h))
        return ERROR_INVALID_HANDLE;
    if (win(h) == held)
        return ERROR_SHARING_VIOLATION;
    // A device (NUL, CON) has nothing to empty.
    if (GetFileType(win(h)) != FILE_TYPE_DISK)
        return 0;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(win(h), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(win(h)))
        return static_cast<Error>(GetLastError());
    return 0;
}

Error identify(Handle h, tagsnip::Identity& id)
{
    using tagsnip::Identity;
    id = Identity();
    if (!usable(h))
        return 0;
    switch (GetFileType(win(h))) {
    case FILE_TYPE_DISK: id.kind = Identity::storage; break;
    case FILE_TYPE_PIPE: id.kind = Identity::pipe; break;
    case FILE_TYPE_CHAR: id.kind = Identity::device; break;
    default:
        // Unknown: a kind of its own, or the call failed.
        if (DWORD e = GetLastError())
            return static_cast<Error>(e);
        return 0;
    }
    // A pipe or a device is the system's own, never shown through another
    // volume. A pipe with a number is one FIFO by any name (wine's Unix
    // FIFOs have one); one without is a pipe of its own.
    FILE_ID_INFO ids;
    if (id.kind == Identity::pipe && GetFileInformationByHandleEx(win(h), FileIdInfo, &ids, sizeof ids)) {
        __builtin_memcpy(id.id, ids.FileId.Identifier, sizeof id.id);
        id.volume = id.id[0] != 0 || id.id[1] != 0 ? ids.VolumeSerialNumber : 0;
    }
    if (id.kind != Identity::storage)
        return 0;
    // By the 128-bit id where the system has it (Windows 8 and later): it
    // also answers for a handle without the right to read attributes, as
    // a shell's redirection may be. Else by the file index.
    BY_HANDLE_FILE_INFORMATION index;
    if (GetFileInformationByHandleEx(win(h), FileIdInfo, &ids, sizeof ids)) {
        id.volume = ids.VolumeSerialNumber;
        __builtin_memcpy(id.id, ids.FileId.Identifier, sizeof id.id);
    } else if (GetFileInformationByHandle(win(h), &index)) {
        id.volume = index.dwVolumeSerialNumber;
        id.id[0] = (ULONGLONG{index.nFileIndexHigh} << 32) | index.nFileIndexLow;
    } else {
        return static_cast<Error>(GetLastError());
    }
    // A volume's serial may be one of several for one file system (wine's
    // drives): the same number with the same size, links and times is one
    // file. Or it may be 0, not known (wine's files on a mount without a
    // drive of their own, and its handles made from a Unix shell's
    // descriptors): then one number may be one file, whatever the sizes
    // and times (a writer may be adding to it).
    id.reach = id.volume == 0 ? Identity::layered : Identity::aliased;
    FILE_STANDARD_INFO st;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(win(h), FileStandardInfo, &st, sizeof st) ||
        !GetFileInformationByHandleEx(win(h), FileBasicInfo, &basic, sizeof basic)) {
        // A handle that may not read them (a redirection opened only for
        // writing) is told by its volume and number alone, where it has a
        // volume.
        if (id.volume == 0)
            return static_cast<Error>(GetLastError());
        id.reach = Identity::own;
        return 0;
    }
    id.size = static_cast<uint64_t>(st.EndOfFile.QuadPart);
    id.links = st.NumberOfLinks;
    id.written = basic.LastWriteTime.QuadPart;
    id.changed = basic.ChangeTime.QuadPart;
    id.written_second = id.written / 10000000;  // 100 ns units
    return 0;
}

Error look(const char*, Handle& h)
{
    // Opening a file for writing changes nothing before its first write.
    h = no_handle;
    return 0;
}

Error beneath(Handle, tagsnip::Identity*, unsigned, unsigned& n)
{
    // A disk kept in a file (a mounted VHD) is not looked for.
    n = 0;
    return 0;
}

Error read(Handle h, void* buf, size_t n, size_t& got)
{
    got = 0;
    if (!usable(h))
        return ERROR_INVALID_HANDLE;
    DWORD part = static_cast<DWORD>(n < max_transfer ? n : max_transfer);
    DWORD done = 0;
    if (!ReadFile(win(h), buf, part, &done, nullptr)) {
        DWORD e = GetLastError();
        // A pipe whose writers are all gone has ended.
        return e == ERROR_BROKEN_PIPE ? 0 : static_cast<Error>(e);
    }
    got = done;
    return 0;
}

Error read_at(Handle h, void* buf, size_t n, uint64_t at, size_t& got)
{
    got = 0;
    if (!usable(h))
        return ERROR_INVALID_HANDLE;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD part = static_cast<DWORD>(n < max_transfer ? n : max_transfer);
    DWORD done = 0;
    if (!ReadFile(win(h), buf, part, &done, &where)) {
        DWORD e = GetLastError();
        return e == ERROR_HANDLE_EOF ? 0 : static_cast<Error>(e);
    }
    got = done;
    return 0;
}

Error write(Handle h, const void* buf, size_t n)
{
    if (!usable(h))
        return ERROR_INVALID_HANDLE;
    const char* p = static_cast<const char*>(buf);
    return is_console(h) ? write_console(win(h), p, n) : write_file(win(h), p, n);
}

// Part by part: a console or a file, written in turn, is the same bytes.
Error write(Handle h, const Bytes* parts, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        if (Error e = write(h, parts[i].p, parts[i].n))
            return e;
    }
    return 0;
}

Error close(Handle h)
{
    if (!usable(h))
        return ERROR_INVALID_HANDLE;
    return CloseHandle(win(h)) ? 0 : static_cast<Error>(GetLastError());
}

Error close_std_out()
{
    // The system closes it at the end; a failed write was told at once.
    return 0;
}

// Nothing is set aside here: the writes find their room.
bool reserve(Handle, uint64_t, uint64_t)
{
    return false;
}

void trim(Handle) {}

bool ready(Handle h)
{
    // A pipe tells what it holds; anything else is not asked.
    DWORD held = 0;
    return usable(h) && GetFileType(win(h)) == FILE_TYPE_PIPE &&
           PeekNamedPipe(win(h), nullptr, 0, nullptr, &held, nullptr) && held != 0;
}

bool is_file(Handle h)
{
    return usable(h) && GetFileType(win(h)) == FILE_TYPE_DISK;
}

// NUL is not told apart from the other character devices that are not
// displays (printer ports).
bool is_null(Handle)
{
    return false;
}

bool is_display(Handle h)
{
    if (!usable(h) || GetFileType(win(h)) != FILE_TYPE_CHAR)
        return false;
    if (is_console(h))
        return true;
    // Of the other character devices, a serial line shows what it gets at
    // once; the null device (and a printer port, which keeps a page until
    // it is full anyway) is taken as a file.
    DCB dcb;
    dcb.DCBlength = sizeof dcb;
    return GetCommState(win(h), &dcb) != 0;
}

bool clear_screen(bool last)
{
    if (screen.out == INVALID_HANDLE_VALUE || screen.blank == nullptr)
        return true;
    // The window where it is (a line end may have scrolled it back to the
    // buffer's first column), as large as it was at start. Each console
    // call is a round trip to the console's host, as long as a clear's: the
    // window is looked for anew at the run's last clear, after the program
    // wrote to the console, and otherwise at most once a frame. Then the
    // window's cells, characters and colours at once, a band of rows a
    // call, and the cursor.
    DWORD now = GetTickCount();
    CONSOLE_SCREEN_BUFFER_INFO info;
    bool moved = __atomic_exchange_n(&screen.moved, false, __ATOMIC_RELAXED);
    if ((last || moved || now - screen.found >= plat::frame_ms) &&
        GetConsoleScreenBufferInfo(screen.out, &info)) {
        screen.at = COORD{info.srWindow.Left, info.srWindow.Top};
        screen.found = now;
    }
    SMALL_RECT w = screen.window;
    w.Right = static_cast<SHORT>(screen.at.X + (w.Right - w.Left));
    w.Bottom = static_cast<SHORT>(screen.at.Y + (w.Bottom - w.Top));
    w.Left = screen.at.X;
    w.Top = screen.at.Y;
    SHORT width = static_cast<SHORT>(w.Right - w.Left + 1);
    // int, not SHORT: a band past the buffer's last row must end the loop.
    for (int top = w.Top; top <= w.Bottom; top += screen.band) {
        SHORT rows = static_cast<SHORT>(w.Bottom - top + 1 < screen.band ? w.Bottom - top + 1 : screen.band);
        SMALL_RECT region = {w.Left, static_cast<SHORT>(top), w.Right, static_cast<SHORT>(top + rows - 1)};
        WriteConsoleOutputW(screen.out, screen.blank, COORD{width, rows}, COORD{0, 0}, &region);
    }
    SetConsoleCursorPosition(screen.out, COORD{w.Left, w.Top});
    return true;
}

uint32_t clock_ms()
{
    return GetTickCount();
}

bool continued()
{
    return false;  // a console program is never stopped and continued
}

const char* reason(Error e)
{
    static char text[1024];
    wchar_t wide[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(e), 0, wide, sizeof wide / sizeof wide[0], nullptr);
    int len = n == 0 ? 0
                     : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text,
                                           sizeof text - 1, nullptr, nullptr);
    if (len <= 0) {
        static const char unknown[] = "Windows error ";
        __builtin_memcpy(text, unknown, sizeof unknown - 1);
        tagsnip::format_unsigned(static_cast<uint32_t>(e), text + sizeof unknown - 1);
        return text;
    }
    // One line: breaks inside become spaces; the line ends on its last
    // word, without the sentence's full stop.
    for (int i = 0; i < len; ++i)
        if (text[i] == '\r' || text[i] == '\n')
            text[i] = ' ';
    while (len > 0 && text[len - 1] == ' ')
        --len;
    if (len > 1 && text[len - 1] == '.' && text[len - 2] != '.')
        --len;
    text[len] = '\0';
    return text;
}

}  // namespace plat
