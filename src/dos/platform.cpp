// The platform interface on MS-DOS: int 21h for files and devices, the
// BIOS (int 10h) for the screen. Built freestanding for 16-bit real mode,
// as a .COM program: one segment, CS = DS = ES = SS.
#include "../platform.hpp"

#include <stdint.h>

#include "../core/cmdline.hpp"
#include "../core/text.hpp"

namespace {

struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// Returns the carry flag: set when DOS reports an error (in ax).
bool int21(Regs& r)
{
    bool cf;
    asm volatile("int $0x21"
                 : "=@ccc"(cf), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx),
                   "+S"(r.si), "+D"(r.di)
                 :
                 : "memory");
    return cf;
}

// Some BIOSes lose BP in int 10h: keep it.
void int10(Regs& r)
{
    asm volatile("push %%bp; int $0x10; pop %%bp"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx)
                 :
                 : "memory");
}

uint8_t peek(uint16_t seg, uint16_t off)
{
    uint8_t v;
    asm volatile("pushw %%fs; mov %1, %%fs; movb %%fs:(%2), %0; popw %%fs"
                 : "=q"(v)
                 : "r"(seg), "b"(off));
    return v;
}

// A word or byte of the PSP, at the start of our own segment.
uint16_t psp_word(uint16_t off)
{
    uint16_t v;
    asm volatile("movw (%1), %0" : "=r"(v) : "b"(off));
    return v;
}

uint16_t addr(const void* p)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

constexpr plat::Error disk_full = 0x27;

// The DOS version's major number. Before DOS 3 an unknown function may
// return with the carry clear and a meaningless AX, so calls that later
// versions brought are made only where the version has them.
uint8_t dos_major()
{
    static uint8_t major = 0;
    if (major == 0) {
        Regs r;
        r.ax = 0x3000;  // AL = major
        int21(r);
        major = static_cast<uint8_t>(r.ax & 0xFF);
    }
    return major;
}

// The screen as it was when the program started.
struct Screen {
    uint8_t cols = 80, rows = 25, page = 0, attr = 0x07;
} screen;

}  // namespace

namespace plat {

namespace {
bool device_info(Handle h, uint16_t& info);
Error open_call(Regs& r, Handle& h);
uint8_t closed_std = 0;  // the standard handles closed at start, a bit each
}

Error start(int&, char**&)
{
    // A standard handle that the parent closed gets the NUL device: DOS
    // gives a file the lowest free handle, and no file of the run may take
    // standard input's, output's or error's. A write to it still fails,
    // as on the closed handle.
    for (Handle k = 0; k < 3; ++k) {
        uint16_t info;
        Handle n;
        Regs o;
        o.ax = 0x3D00;  // open for reading
        o.dx = addr("NUL");
        if (!device_info(k, info)) {
            if (Error e = open_call(o, n))
                return e;
            closed_std |= static_cast<uint8_t>(1u << k);
        }
    }
    Regs r;
    r.ax = 0x0F00;  // video mode: AH = columns, BH = page
    int10(r);
    screen.cols = static_cast<uint8_t>(r.ax >> 8);
    screen.page = static_cast<uint8_t>(r.bx >> 8);
    uint8_t last_row = peek(0x40, 0x84);  // EGA and later; 0 on older
    screen.rows = last_row != 0 ? static_cast<uint8_t>(last_row + 1) : 25;
    r = Regs();
    r.ax = 0x0800;  // character and attribute under the cursor
    r.bx = static_cast<uint16_t>(screen.page << 8);
    int10(r);
    screen.attr = static_cast<uint8_t>((r.ax >> 8) & 0x7F);
    return 0;
}

Handle std_out()
{
    return 1;
}

Handle std_err()
{
    return 2;
}

namespace {

// Reasons of our own, past DOS's error codes.
constexpr Error wildcard = 0x100;
constexpr Error is_directory = 0x101;
constexpr Error not_emptied = 0x102;
constexpr Error held_elsewhere = 0x103;

// A call that gives a file handle in AX.
Error open_call(Regs& r, Handle& h)
{
    if (int21(r))
        return r.ax;
    h = r.ax;
    return 0;
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool separator(char c)
{
    return c == '\\' || c == '/';
}

// Room for a full name: "X:\", a current directory of up to 64 bytes, a
// separator and a name of at most 127 bytes (cutting to 8.3 only
// shortens it). TRUENAME needs 128.
constexpr unsigned full_size = 3 + 64 + 1 + 128;

// The full name of name as DOS finds the file, built as DOS 2 does: the
// drive (the current one if none is given), that drive's current directory
// unless the name starts at the root, '/' as '\', capitals, no spaces,
// each part cut to 8.3 (the name to 8, the extension to 3) without a
// trailing dot, "." dropped, ".." one level up ("..." two).
Error full_name(const char* name, char* out)
{
    Regs r;
    if (name[0] != '\0' && name[1] == ':') {
        out[0] = upper(name[0]);
        name += 2;
    } else {
        r.ax = 0x1900;  // current drive, 0 = A
        int21(r);
        out[0] = static_cast<char>('A' + (r.ax & 0xFF));
    }
    out[1] = ':';
    out[2] = '\\';
    out[3] = '\0';
    unsigned n = 3;
    if (!separator(*name)) {
        r = Regs();
        r.ax = 0x4700;  // the drive's current directory, without the root's '\'
        r.dx = static_cast<uint16_t>(out[0] - 'A' + 1);
        r.si = addr(out + 3);
        if (int21(r))
            return r.ax;
        while (out[n] != '\0')
            ++n;
    }
    for (const char* p = name;; ++p) {
        char part[12];
        unsigned len = 0, dot = 0, dots = 0;
        bool only_dots = true;
        for (; *p != '\0' && !separator(*p); ++p) {
            char c = upper(*p);
            if (c == ' ')
                continue;
            if (c == '.')
                ++dots;
            else
                only_dots = false;
            if (c == '.' && dot == 0) {
                dot = len + 1;
                part[len++] = c;
            } else if (dot == 0 ? len < 8 : len < dot + 3) {
                part[len++] = c;
            }
        }
        if (len != 0 && only_dots) {
            for (; dots > 1; --dots) {
                while (n > 3 && out[n - 1] != '\\')
                    --n;
                if (n > 3)
                    --n;
            }
        } else if (len != 0) {
            if (out[n - 1] != '\\')
                out[n++] = '\\';
            if (part[len - 1] == '.')
                --len;  // "A." is "A"
            for (unsigned k = 0; k < len; ++k)
                out[n++] = part[k];
        }
        if (*p == '\0')
            break;
    }
    out[n] = '\0';
    return 0;
}

// The canonical full name of name into buf: TRUENAME from DOS 3 on, made
// as above from what it gives (it may keep trailing dots and long parts
// that DOS's open drops), else as built above from name.
Error canonical(const char* name, char* buf)
{
    if (dos_major() >= 3) {
        static char truename[128];
        Regs r;
        r.ax = 0x6000;
        r.si = addr(name);
        r.di = addr(truename);
        if (!int21(r) && truename[1] == ':')
            return full_name(truename, buf);
    }
    return full_name(name, buf);
}

bool has_wildcard(const char* name)
{
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '*' || *p == '?')
            return true;
    return false;
}

// The files the program opened, by their canonical names: DOS cannot tell
// two handles' files apart otherwise. An error where the name is unknown.
struct Opened {
    Handle h = -1;
    Error e = 0;
    char name[full_size] = {};
} opened[2];

// The output as named and its attributes, to make it anew.
const char* out_name = nullptr;
uint16_t out_attr = 0;
bool out_created = false;

// An input with nothing to read: the NUL device, or a printer. MS-DOS's
// NUL gives the end at once and its printer driver reads no byte; DOSBox's
// give zeros for ever.
Handle empty_input = -1;

// The device information word of h (IOCTL 4400h): bit 7 a device, bit 2
// the NUL device; for a file, bits 0-5 its drive (0 = A).
bool device_info(Handle h, uint16_t& info)
{
    Regs r;
    r.ax = 0x4400;
    r.bx = static_cast<uint16_t>(h);
    if (int21(r))
        return false;
    info = r.dx;
    return true;
}

constexpr uint16_t kDevice = 0x80, kNul = 0x04, kDrive = 0x3F;

// Whether name, opened as a character device, is one of DOS's printers
// (PRN, LPT1 to LPT3, with any extension or colon, as DOS opens them).
// MS-DOS's printer driver answers a read with no byte, the end; DOS has no
// call that tells an output-only device, so the name decides.
bool printer_name(const char* name)
{
    unsigned end = 0;
    while (name[end] != '\0')
        ++end;
    if (end != 0 && name[end - 1] == ':')  // "LPT1:"
        --end;
    unsigned base = end;
    while (base != 0 && !separator(name[base - 1]) && name[base - 1] != ':')
        --base;
    char dev[5];
    unsigned n = 0;
    for (; base + n != end && name[base + n] != '.'; ++n) {
        if (n == 4)
            return false;
        dev[n] = upper(name[base + n]);
    }
    dev[n] = '\0';
    static const char* const printers[] = {"PRN", "LPT1", "LPT2", "LPT3"};
    for (const char* p : printers) {
        unsigned i = 0;
        while (p[i] != '\0' && p[i] == dev[i])
            ++i;
        if (p[i] == dev[i])
            return true;
    }
    return false;
}

void remember(unsigned i, Handle h, const char* name)
{
    opened[i].h = h;
    opened[i].e = canonical(name, opened[i].name);
}

const Opened* find(Handle h)
{
    for (const Opened& o : opened)
        if (o.h == h && h >= 0)
            return &o;
    return nullptr;
}

}  // namespace

Error open_input(const char* name, Handle& h)
{
    // DOS's open takes the first file that a wildcard matches, while
    // TRUENAME keeps the wildcard: the names could not be compared.
    if (has_wildcard(name))
        return wildcard;
    Regs r;
    r.ax = 0x3D00;  // open for reading
    r.dx = addr(name);
    Error e = open_call(r, h);
    if (e == 0) {
        remember(0, h, name);
        uint16_t info = 0;
        if (device_info(h, info) && (info & kDevice) != 0 && ((info & kNul) != 0 || printer_name(name)))
            empty_input = h;
    }
    return e;
}

namespace {

bool same_name(const Opened& x, const Opened& y)
{
    for (unsigned i = 0; i < sizeof x.name; ++i) {
        if (x.name[i] != y.name[i])
            return false;
        if (x.name[i] == '\0')
            break;
    }
    return true;
}

}  // namespace

Error identify(Handle h, tagsnip::Identity& id)
{
    using tagsnip::Identity;
    // DOS cannot tell which file a standard handle is: only the run's own
    // files have a number, the first of the run's files with their full
    // name.
    id = Identity();
    uint16_t info = 0;
    id.kind = !device_info(h, info) ? Identity::none : (info & kDevice) != 0 ? Identity::device : Identity::storage;
    const Opened* x = find(h);
    if (x == nullptr || id.kind == Identity::none)
        return 0;
    id.volume = 1;
    if (x->e != 0) {
        // A device loses nothing written to it, whatever its name.
        if (id.kind != Identity::device)
            return x->e;
        id.id[0] = 3 + static_cast<uint64_t>(x - opened);
        return 0;
    }
    id.id[0] = same_name(*x, opened[0]) ? 1 : 2;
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
    // DOS keeps no disk in a file.
    n = 0;
    return 0;
}

Error open_output(const char* name, Handle& h, bool& created)
{
    created = false;
    // A wildcard makes a directory entry that DOS cannot open, rename or
    // delete; a name whose last part is empty, "." or ".." is a directory.
    if (has_wildcard(name))
        return wildcard;
    bool dir = true;
    for (const char* p = name; *p != '\0'; ++p) {
        if (separator(*p) || *p == ':')
            dir = true;
        else if (*p != '.')
            dir = false;
    }
    if (dir)
        return is_directory;
    // What DOS's create refuses is refused, never written: a read-only,
    // hidden or system file, a volume label; and a directory, before
    // anything is made beside it.
    Regs r;
    r.ax = 0x4300;  // get attributes
    r.dx = addr(name);
    out_attr = 0;
    if (!int21(r)) {
        if ((r.cx & 0x10) != 0)
            return is_directory;
        if ((r.cx & 0x0F) != 0)
            return 5;  // access denied
        out_attr = r.cx;
    }
    // Extended open (DOS 4 and later): open, or create with the normal
    // attribute; an existing file keeps its contents until truncate().
    Error e = 1;  // no such function
    if (dos_major() >= 4) {
        r = Regs();
        r.ax = 0x6C00;
        r.bx = 0x0001;  // write only
        r.cx = 0;       // normal attribute for a new file
        r.dx = 0x0011;  // create if missing, open if there
        r.si = addr(name);
        e = open_call(r, h);
        created = e == 0 && r.cx == 2;  // the action taken: 1 opened, 2 created
    }
    if (e == 1) {
        r = Regs();
        r.ax = 0x3D01;  // open for writing
        r.dx = addr(name);
        e = open_call(r, h);
        if (e == 2) {  // not found: create it
            r = Regs();
            r.ax = 0x3C00;
            r.dx = addr(name);
            e = open_call(r, h);
            created = e == 0;
        }
    }
    if (e == 0) {
        out_name = name;
        out_created = created;
        remember(1, h, name);
    }
    return e;
}

Error discard(Handle h, const char* name)
{
    Error e = close(h);
    Regs r;
    r.ax = 0x4100;  // delete
    r.dx = addr(name);
    if (int21(r) && e == 0)
        e = r.ax;
    return e;
}

namespace {

Error seek(Handle h, uint16_t how, uint32_t& at)
{
    Regs r;
    r.ax = how;
    r.bx = static_cast<uint16_t>(h);
    if (int21(r))
        return r.ax;
    at = static_cast<uint32_t>(r.dx) << 16 | r.ax;
    return 0;
}

// Whether no handle but h and the input may hold the file open as h.
// DOS cannot say which file a handle is, only whether it is a file and on
// which drive.
bool only_holder(Handle h)
{
    uint16_t info;
    if (!device_info(h, info))
        return false;
    uint16_t drive = info & kDrive;
    for (Handle k = 0; k < 20; ++k) {  // a program's handles, as inherited
        if (k == h || k == opened[0].h)
            continue;
        if (device_info(k, info) && (info & kDevice) == 0 && (info & kDrive) == drive)
            return false;
    }
    return true;
}

bool slot_search(const char* name, const uint8_t* dta);

// Whether the directory entry of the file name holds the first free slot
// once it is deleted, with every slot before it an entry a search finds:
// then the file made again takes the same slot, and nothing stands before
// it that a search does not show (a free slot the new entry would take,
// or a long name's parts, which it would leave behind). DOSBox's search
// gives each entry found the number of the slot after it (DTA+0Dh).
bool slot_kept(const char* name)
{
    uint8_t dta[43];
    Regs r;
    r.ax = 0x2F00;  // the DTA as it was, given back at the end
    int21(r);
    uint16_t was = r.bx;
    r = Regs();
    r.ax = 0x1A00;
    r.dx = addr(dta);
    int21(r);
    bool kept = slot_search(name, dta);
    r = Regs();
    r.ax = 0x1A00;
    r.dx = was;
    int21(r);
    return kept;
}

// slot_kept's search, with dta as the DTA.
bool slot_search(const char* name, const uint8_t* dta)
{
    Regs r;
    r.ax = 0x4E00;
    r.cx = 0x27;  // the file itself: read-only, hidden, system, archive
    r.dx = addr(name);
    if (int21(r))
        return false;
    uint16_t own = static_cast<uint16_t>(dta[0x0D] | dta[0x0E] << 8);
    char pattern[132];
    unsigned n = 0, dir = 0;
    for (; name[n] != '\0' && n < sizeof pattern - 4; ++n) {
        pattern[n] = name[n];
        if (separator(name[n]) || name[n] == ':')
            dir = n + 1;
    }
    const char all[] = "*.*";
    for (unsigned i = 0; i < sizeof all; ++i)
        pattern[dir + i] = all[i];
    r = Regs();
    r.ax = 0x4E00;
    r.cx = 0x37;  // every entry a search finds: folders too
    r.dx = addr(pattern);
    uint16_t next = 1;
    for (bool found = !int21(r); found; found = !int21(r)) {
        uint16_t at = static_cast<uint16_t>(dta[0x0D] | dta[0x0E] << 8);
        if (at >= own)
            break;
        if (at != next)
            return false;
        ++next;
        r = Regs();
        r.ax = 0x4F00;
    }
    return next == own;
}

}  // namespace

Error truncate(Handle h)
{
    if (!is_file(h))
        return 0;
    // A file that was there before the run may be open as another handle
    // on its drive, whatever its size (COMMAND hands standard output over
    // emptied): each handle would give the one entry clusters of its own.
    if (!out_created && find(h) == &opened[1] && !only_holder(h))
        return held_elsewhere;
    uint32_t size;
    if (Error e = seek(h, 0x4200, size))  // to the start
        return e;
    Regs r;
    r.ax = 0x4000;  // writing nothing truncates here
    r.bx = static_cast<uint16_t>(h);
    if (int21(r))
        return r.ax;
    // Some drivers ignore that (DOSBox's on a FAT image): the size tells.
    // Then the file is made anew, as the same handle, created with the
    // attributes it had. It is removed first: that driver's create on an
    // existing file loses the old clusters.
    for (bool made = false;; made = true) {
        if (Error e = seek(h, 0x4202, size))  // to the end
            return e;
        if (size == 0)
            return 0;
        if (made || out_name == nullptr || find(h) != &opened[1] || !slot_kept(out_name))
            return not_emptied;  // left as it was
        close(h);
        r = Regs();
        r.ax = 0x4100;  // delete
        r.dx = addr(out_name);
        if (int21(r))
            return r.ax;
        Handle n;
        r = Regs();
        r.ax = 0x3C00;
        r.cx = out_attr;
        r.dx = addr(out_name);
        if (Error e = open_call(r, n))
            return e;
        if (n != h) {
            r = Regs();
            r.ax = 0x4600;  // make h the new file's handle
            r.bx = static_cast<uint16_t>(n);
            r.cx = static_cast<uint16_t>(h);
            bool failed = int21(r);
            close(n);
            if (failed)
                return r.ax;
        }
    }
}

Error read(Handle h, void* buf, size_t n, size_t& got)
{
    if (h == empty_input) {
        got = 0;
        return 0;
    }
    Regs r;
    r.ax = 0x3F00;
    r.bx = static_cast<uint16_t>(h);
    r.cx = static_cast<uint16_t>(n > 0xFFF0 ? 0xFFF0 : n);
    r.dx = addr(buf);
    if (int21(r)) {
        got = 0;
        return r.ax;
    }
    got = r.ax;
    return 0;
}

namespace {

// Whether a write at h's position would find no cluster to go in: a file
// at a cluster's start (at its own start, without a cluster; or just past
// its last, full one) on a disk with none free (call 36h, DOS 2 on).
// DOSBox's FAT driver takes that write as done, at least in part: the file
// grown with no cluster under it, and its bytes written over the root
// directory. Within a cluster a full disk shows as a short write.
bool no_cluster(Handle h)
{
    uint16_t info;
    uint32_t at;
    if (!device_info(h, info) || (info & kDevice) != 0 || seek(h, 0x4201, at) != 0)
        return false;
    Regs r;
    r.ax = 0x3600;
    r.dx = static_cast<uint16_t>((info & kDrive) + 1);  // 1 = A
    int21(r);
    if (r.ax == 0xFFFF || r.bx != 0)  // 0xFFFF: no such drive
        return false;
    uint32_t cluster = uint32_t{r.ax} * r.cx;  // sectors a cluster, bytes a sector
    return cluster == 0 || at % cluster == 0;
}

}  // namespace

Error write(Handle h, const void* buf, size_t n)
{
    if (h >= 0 && h < 3 && (closed_std >> h & 1) != 0)
        return 6;  // invalid handle: closed at start
    const char* p = static_cast<const char*>(buf);
    while (n != 0) {
        if (no_cluster(h))
            return disk_full;
        Regs r;
        r.ax = 0x4000;
        r.bx = static_cast<uint16_t>(h);
        uint16_t ask = static_cast<uint16_t>(n > 0xFFF0 ? 0xFFF0 : n);
        r.cx = ask;
        r.dx = addr(p);
        if (int21(r))
            return r.ax;
        // Fewer bytes written than asked: the disk is full. Writing on
        // would make a file longer than its clusters on DOSBox's FAT (and
        // the stop leaves it as long as they are).
        if (r.ax != ask)
            return disk_full;
        p += ask;
        n -= ask;
    }
    return 0;
}

// DOS has no write of parts: one after the other.
Error write(Handle h, const Bytes* parts, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        if (Error e = write(h, parts[i].p, parts[i].n))
            return e;
    return 0;
}

// No threads here: writers do their work at once.
unsigned processors()
{
    return 1;
}

unsigned running()
{
    return 1;
}

bool start_thread(void (*)(void*), void*, Thread&)
{
    return false;
}

void join(Thread) {}

void lock() {}
void unlock() {}
void wait(const void*) {}
void wake(const void*) {}

Error close(Handle h)
{
    if (h == empty_input)
        empty_input = -1;
    Regs r;
    r.ax = 0x3E00;
    r.bx = static_cast<uint16_t>(h);
    return int21(r) ? r.ax : 0;
}

Error close_std_out()
{
    // DOS writes out a handle's directory entry as the process ends.
    return 0;
}

// Nothing is set aside here: the writes find their room.
bool reserve(Handle, uint64_t, uint64_t)
{
    return false;
}

void trim(Handle) {}

bool ready(Handle)
{
    return false;  // a block is one read
}

bool is_file(Handle h)
{
    uint16_t info = 0;
    return device_info(h, info) && (info & kDevice) == 0;
}

bool is_display(Handle h)
{
    // A character device, but not NUL, which shows nothing.
    uint16_t info = 0;
    return device_info(h, info) && (info & kDevice) != 0 && (info & kNul) == 0;
}

bool is_null(Handle h)
{
    uint16_t info = 0;
    return device_info(h, info) && (info & kDevice) != 0 && (info & kNul) != 0;
}

bool clear_screen(bool)
{
    Regs r;
    r.ax = 0x0600;  // scroll the whole window away
    r.bx = static_cast<uint16_t>(screen.attr << 8);
    r.cx = 0;
    r.dx = static_cast<uint16_t>(((screen.rows - 1) << 8) | (screen.cols - 1));
    int10(r);
    r = Regs();
    r.ax = 0x0200;  // cursor to the top-left corner
    r.bx = static_cast<uint16_t>(screen.page << 8);
    int10(r);
    return true;
}

uint32_t clock_ms()
{
    // The BIOS's count of timer ticks since midnight, 18.2 a second, read
    // until two reads agree: a tick may come between its bytes.
    auto ticks = [] {
        uint32_t t = 0;
        for (uint16_t i = 4; i-- > 0;)
            t = (t << 8) | peek(0x40, static_cast<uint16_t>(0x6C + i));
        return t;
    };
    uint32_t t = ticks();
    for (uint32_t u; (u = ticks()) != t;)
        t = u;
    return t * 55;
}

bool continued()
{
    return false;
}

const char* reason(Error e)
{
    switch (e) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "Access denied";
    case 6: return "Invalid handle";
    case 0x0F: return "Invalid drive";
    case 0x13: return "Disk write-protected";
    case 0x15: return "Drive not ready";
    case 0x1D: return "Write fault";
    case 0x1E: return "Read fault";
    case disk_full: return "Disk full";
    case wildcard: return "Wildcards not allowed";
    case is_directory: return "Is a directory";
    case not_emptied: return "File not emptied";
    case held_elsewhere: return "May be open on another handle";
    }
    static char text[24] = "DOS error ";
    tagsnip::format_unsigned(static_cast<uint32_t>(e), text + 10);
    return text;
}

}  // namespace plat

// Called by the start-up: the program's path and the words of the command
// tail as argv; returns argc.
extern "C" {

char* dos_argv[66];

int dos_setup()
{
    static char path[80];
    static char store[2 * 127 + 1];

    if (dos_major() >= 3) {
        // The environment's strings end with an empty one (the first, when
        // there are none); then a count and the program's path.
        uint16_t env = psp_word(0x2C);
        uint16_t i = 0;
        if (peek(env, 0) != 0) {
            while (i < 0x7FFF && (peek(env, i) != 0 || peek(env, static_cast<uint16_t>(i + 1)) != 0))
                ++i;
            ++i;
        }
        i = static_cast<uint16_t>(i + 3);
        for (unsigned k = 0; k + 1 < sizeof path; ++k, ++i) {
            path[k] = static_cast<char>(peek(env, i));
            if (path[k] == '\0')
                break;
        }
    }
    dos_argv[0] = path;

    // The command tail in the PSP: its length, then its text.
    const char* tail = reinterpret_cast<const char*>(0x81);
    size_t len = psp_word(0x80) & 0xFF;
    if (len > 127)
        len = 127;
    int words = tagsnip::split_command_line(tail, len, store, dos_argv + 1, 64);
    dos_argv[words + 1] = nullptr;
    return words + 1;
}

}  // extern "C"
