// The platform interface on POSIX systems.
#include "../platform.hpp"

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <curses.h>
#include <term.h>
#undef clear_screen  // a terminfo capability macro, and our own name

namespace plat {

namespace {

constexpr char null_device[] = "/dev/null";

// Retries a call that a signal interrupted.
template <class Call>
auto again(Call call)
{
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

int open_file(const char* name, int flags, mode_t mode = 0)
{
    return again([&] { return ::open(name, flags | O_NOCTTY | O_CLOEXEC, mode); });
}

volatile sig_atomic_t was_continued = 0;

void on_continue(int)
{
    was_continued = 1;
}

}  // namespace

Error start(int&, char**&)
{
    // A closed standard descriptor gets the null device, opened so that
    // its use fails: no file of the program can take its place.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int got = ::open(null_device, fd == 0 ? O_WRONLY : O_RDONLY);
        if (got != fd) {
            Error e = got < 0 ? errno : EBADF;
            if (got >= 0)
                ::close(got);
            return e;
        }
    }
    // A closed pipe on standard output must not kill the run before the
    // output file is finished, nor a file-size limit any write: both are
    // reported as errors instead.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction cont = {};
    cont.sa_handler = on_continue;
    cont.sa_flags = SA_RESTART;
    sigemptyset(&cont.sa_mask);
    sigaction(SIGCONT, &cont, nullptr);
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

Error open_input(const char* name, Handle& h)
{
    int fd = open_file(name, O_RDONLY);
    if (fd < 0)
        return errno;
    struct stat st;
    Error e = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (e != 0) {
        ::close(fd);
        return e;
    }
#if defined(POSIX_FADV_SEQUENTIAL)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    h = fd;
    return 0;
}

namespace {

using tagsnip::Identity;

// File systems that show only files of their own: on them another device
// is another file. Any other may show a file of another file system (an
// overlay, a file system in user space, a network one, one not known).
#if defined(__linux__)
constexpr uint32_t kOwnFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x4D44,      // vfat, msdos
    0x2011BAB0,  // exfat
    0x7366746E,  // ntfs3
    0xF2F52010,  // f2fs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0x482B,      // hfsplus
    0x9660,      // iso9660
    0x15013346,  // udf
    0x73717368,  // squashfs
    0xE0F5E1E2,  // erofs
    0xCA451A4E,  // bcachefs
    0x2FC12FC1,  // zfs
    0x3434,      // nilfs2
    0x9FA0,      // proc
    0x62656572,  // sysfs
    0x1CD1,      // devpts
    0x63677270,  // cgroup2
    0x958458F6,  // hugetlbfs
};
constexpr uint32_t kFuse = 0x65735546;
#endif

// How far the file system that fd is on tells its files from another's.
Error reach_of(int fd, Identity& id)
{
#if defined(__linux__)
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return errno;
    // f_type is a word of the system's size; the numbers are 32 bits.
    uint32_t type = static_cast<uint32_t>(fs.f_type);
    id.reach = Identity::layered;
    for (uint32_t own : kOwnFileSystems)
        if (type == own)
            id.reach = Identity::own;
    // A file system in user space answers a mark from its daemon, which
    // passes it to the file; an overlay may keep a copy of the file's
    // attributes apart from its data, a network one a cache.
    id.answers_marks = id.reach == Identity::own || type == kFuse;
#else
    (void)fd;
    id.reach = Identity::layered;
    id.answers_marks = false;
#endif
    return 0;
}

Identity::Kind kind_of(mode_t mode)
{
    if (S_ISREG(mode) || S_ISBLK(mode))
        return Identity::storage;
    if (S_ISFIFO(mode))
        return Identity::pipe;
    return Identity::device;
}

}  // namespace

Error identify(Handle h, Identity& id)
{
    int fd = static_cast<int>(h);
    id = Identity();
    // Past any cache of attributes: a file system in user space, or a
    // network one, may hold an old size.
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &st) != 0)
        return errno;
    id.volume = (uint64_t{st.stx_dev_major} << 32 | st.stx_dev_minor) + 1;
    id.id[0] = st.stx_ino;
    id.size = st.stx_size;
    id.links = st.stx_nlink;
    id.written = int64_t{st.stx_mtime.tv_sec} * 1000000000 + st.stx_mtime.tv_nsec;
    id.changed = int64_t{st.stx_ctime.tv_sec} * 1000000000 + st.stx_ctime.tv_nsec;
    id.kind = kind_of(st.stx_mode);
    // A device is the same through any of its nodes: by its number.
    if (S_ISBLK(st.stx_mode) || S_ISCHR(st.stx_mode)) {
        id.volume = 1;
        id.id[0] = uint64_t{st.stx_rdev_major} << 32 | st.stx_rdev_minor;
        id.id[1] = 1;
        return 0;
    }
    return id.kind == Identity::storage ? reach_of(fd, id) : 0;
}

namespace {

// Errors that say no mark can be made, or looked for, on that file.
bool cannot_mark(int e)
{
    return e == ENOTSUP || e == EOPNOTSUPP || e == EPERM || e == EACCES || e == EROFS || e == ENOSPC ||
           e == EDQUOT;
}

// A mark no other run or program uses: a name and a value of its own.
struct Token {
    char name[32];
    unsigned char value[16];
};

void make_token(Token& t)
{
    unsigned char r[24];
    ssize_t got = getrandom(r, sizeof r, GRND_NONBLOCK);
    if (got != static_cast<ssize_t>(sizeof r)) {
        // Unique enough: the mark is made only where the name is free.
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mix[3] = {static_cast<uint64_t>(now.tv_nsec), static_cast<uint64_t>(now.tv_sec),
                           static_cast<uint64_t>(getpid())};
        memcpy(r, mix, sizeof r);
    }
    static const char hex[] = "0123456789abcdef";
    char* p = t.name;
    for (const char* s = "user.tagsnip."; *s != '\0'; ++s)
        *p++ = *s;
    for (int i = 0; i < 8; ++i) {
        *p++ = hex[r[i] >> 4];
        *p++ = hex[r[i] & 15];
    }
    *p = '\0';
    memcpy(t.value, r + 8, sizeof t.value);
}

// A mark made is removed before the run can be ended: the signals that
// end a run wait meanwhile.
class EndingSignalsHeld {
public:
    EndingSignalsHeld()
    {
        sigset_t ending;
        sigemptyset(&ending);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGALRM, SIGUSR1, SIGUSR2})
            sigaddset(&ending, s);
        pthread_sigmask(SIG_BLOCK, &ending, &old_);
    }
    ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

Error marked_and_looked(int fd, int other, tagsnip::Mark& mark, Handle& unknown)
{
    using tagsnip::Mark;
    struct stat before;
    if (fstat(fd, &before) != 0)
        return errno;
    Token t;
    make_token(t);
    if (fsetxattr(fd, t.name, t.value, sizeof t.value, XATTR_CREATE) != 0)
        return cannot_mark(errno) ? 0 : errno;
    unsigned char got[sizeof t.value + 1];
    ssize_t n = fgetxattr(other, t.name, got, sizeof got);
    Error e = 0;
    if (n >= 0)
        mark = n == static_cast<ssize_t>(sizeof t.value) && memcmp(got, t.value, sizeof t.value) == 0
                   ? Mark::seen
                   : Mark::not_seen;
    else if (errno == ENODATA || errno == ERANGE)
        mark = Mark::not_seen;
    else if (!cannot_mark(errno)) {
        unknown = other;
        e = errno;
    }
    if (fremovexattr(fd, t.name) != 0 && e == 0) {
        unknown = fd;
        e = errno;
    }
    // A file system that took the mark for a change of the file's data
    // gets its modification time back, where the file is the user's and
    // nothing else changed it meanwhile (another program's write).
    struct stat after;
    if (e == 0 && fstat(fd, &after) == 0 &&
        (after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) &&
        after.st_size == before.st_size && (after.st_uid == geteuid() || geteuid() == 0)) {
        struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        futimens(fd, times);
    }
    if (e != 0)
        mark = Mark::none;
    return e;
}

}  // namespace

Error probe(Handle marked, Handle other, tagsnip::Mark& mark, Handle& unknown)
{
    int fd = static_cast<int>(marked);
    mark = tagsnip::Mark::none;
    unknown = marked;
    // Nothing is ever written through a handle open only for reading: it
    // is not marked either (an overlay would copy its file up for it).
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    if ((flags & O_ACCMODE) == O_RDONLY)
        return 0;
    EndingSignalsHeld held;
    return marked_and_looked(fd, static_cast<int>(other), mark, unknown);
}


Error open_output(const char* name, Handle& h, bool& created)
{
    // An existing file is opened without O_TRUNC, so that it can be
    // refused untouched when nobody may write it (root could open it). A
    // file created here is not checked: the umask alone may make it
    // read-only. Three opens at most: the existing file; a new one; or,
    // when the name appeared meanwhile or is a dangling symbolic link,
    // whatever it now names, created as the shell's ">" would.
    bool existed = true;
    created = false;
    int fd = open_file(name, O_WRONLY);
    if (fd < 0 && errno == ENOENT) {
        fd = open_file(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        existed = false;
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)  // made through a link: not known to be ours
            fd = open_file(name, O_WRONLY | O_CREAT, 0666);
    }
    if (fd < 0)
        return errno;
    // A file made here holds nothing to lose, whatever its mode; nor does
    // an empty one just made through a link.
    struct stat st;
    Error e = 0;
    if (!created && fstat(fd, &st) != 0)
        e = errno;
    else if (!created && S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 &&
             (existed || st.st_size != 0))
        e = EACCES;
    if (e != 0) {
        ::close(fd);
        return e;
    }
    h = fd;
    return 0;
}

Error discard(Handle h, const char* name)
{
    // Only while name is still the file made: never another one put there.
    int fd = static_cast<int>(h);
    struct stat made, now;
    Error e = 0;
    if (fstat(fd, &made) != 0 || lstat(name, &now) != 0)
        e = errno;
    else if (made.st_dev == now.st_dev && made.st_ino == now.st_ino && unlink(name) != 0)
        e = errno;
    Error c = close(h);
    return e != 0 ? e : c;
}

Error truncate(Handle h)
{
    int fd = static_cast<int>(h);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        return 0;
    return again([&] { return ftruncate(fd, 0); }) != 0 ? errno : 0;
}

namespace {

bool would_block(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK;
}

// A read or write, retried when a signal interrupted it, and when the
// descriptor is non-blocking and it would have blocked: then the
// descriptor is waited for. Its flags are never changed: they belong to
// an open file that other processes may share. A blocking descriptor that
// answers EAGAIN has failed, and so has a stored file, however opened:
// poll would find either ready at once, for ever.
bool can_wait(int fd)
{
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISBLK(st.st_mode);
}

template <class Call>
ssize_t transfer(int fd, short events, Call call)
{
    for (;;) {
        ssize_t r = again(call);
        if (r >= 0 || !would_block(errno))
            return r;
        if (!can_wait(fd)) {
            errno = EAGAIN;
            return -1;
        }
        pollfd p = {fd, events, 0};
        if (again([&] { return ::poll(&p, 1, -1); }) < 0)
            return -1;
    }
}

}  // namespace

Error read(Handle h, void* buf, size_t n, size_t& got)
{
    int fd = static_cast<int>(h);
    ssize_t r = transfer(fd, POLLIN, [&] { return ::read(fd, buf, n); });
    got = r > 0 ? static_cast<size_t>(r) : 0;
    return r < 0 ? errno : 0;
}

Error read_at(Handle h, void* buf, size_t n, uint64_t at, size_t& got)
{
    int fd = static_cast<int>(h);
    ssize_t r = again([&] { return ::pread(fd, buf, n, static_cast<off_t>(at)); });
    got = r > 0 ? static_cast<size_t>(r) : 0;
    return r < 0 ? errno : 0;
}

Error write(Handle h, const void* buf, size_t n)
{
    int fd = static_cast<int>(h);
    const char* p = static_cast<const char*>(buf);
    while (n != 0) {
        ssize_t w = transfer(fd, POLLOUT, [&] { return ::write(fd, p, n); });
        if (w < 0)
            return errno;
        if (w == 0)
            return ENOSPC;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

Error write(Handle h, const Bytes* parts, unsigned count)
{
    int fd = static_cast<int>(h);
    constexpr unsigned most = 8;  // parts in one call
    Bytes at = count != 0 ? parts[0] : Bytes{nullptr, 0};  // what is left of parts[0]
    while (count != 0) {
        if (at.n == 0) {
            if (--count != 0)
                at = *++parts;
            continue;
        }
        iovec v[most];
        unsigned k = 0;
        v[k++] = iovec{const_cast<void*>(at.p), at.n};
        for (; k < count && k < most; ++k)
            v[k] = iovec{const_cast<void*>(parts[k].p), parts[k].n};
        ssize_t w = transfer(fd, POLLOUT, [&] { return ::writev(fd, v, static_cast<int>(k)); });
        if (w < 0)
            return errno;
        if (w == 0)
            return ENOSPC;
        // Past what was written, part by part.
        for (size_t done = static_cast<size_t>(w);;) {
            size_t m = done < at.n ? done : at.n;
            at = Bytes{static_cast<const char*>(at.p) + m, at.n - m};
            done -= m;
            if (done == 0)
                break;
            --count;
            at = *++parts;
        }
    }
    return 0;
}

// The threads, over pthreads (threads.hpp).
struct Native {
    using Lock = pthread_mutex_t;
    using Cond = pthread_cond_t;
    static constexpr Lock kLock = PTHREAD_MUTEX_INITIALIZER;
    static constexpr Cond kCond = PTHREAD_COND_INITIALIZER;
    static void acquire(Lock& l) { pthread_mutex_lock(&l); }
    static void release(Lock& l) { pthread_mutex_unlock(&l); }
    static void sleep(Cond& c, Lock& l) { pthread_cond_wait(&c, &l); }
    static void wake_all(Cond& c) { pthread_cond_broadcast(&c); }
    static void* allocate(size_t n) { return malloc(n); }
    static void free(void* p) { ::free(p); }
    static unsigned processors()
    {
        // A fixed set is too small past 1024 processors: then those online.
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            return static_cast<unsigned>(CPU_COUNT(&set));
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        return n > 1 ? static_cast<unsigned>(n) : 1;
    }
    static bool spawn(void* start, Thread& t);
    static void join(Thread t);
};

}  // namespace plat

#include "../threads.hpp"

namespace plat {

namespace {

void* run_thread(void* start)
{
    Threads::run(start);
    return nullptr;
}

}  // namespace

static_assert(sizeof(pthread_t) <= sizeof(Thread));

bool Native::spawn(void* start, Thread& t)
{
    // The threads only read, filter and write: signals stay with the
    // main thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    bool ok = pthread_create(&thread, &attr, run_thread, start) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    t = 0;
    if (ok)
        memcpy(&t, &thread, sizeof thread);
    return ok;
}

void Native::join(Thread t)
{
    pthread_t thread;
    memcpy(&thread, &t, sizeof thread);
    pthread_join(thread, nullptr);
}

Error close(Handle h)
{
    // On Linux the descriptor is gone even when close reports EINTR.
    if (::close(static_cast<int>(h)) != 0 && errno != EINTR)
        return errno;
    return 0;
}

Error close_std_out()
{
    return close(std_out());
}

bool reserve(Handle h, uint64_t at, uint64_t n)
{
#if defined(__linux__)
    // Blocks found at once, rather than page by page as the writes come.
    return again([&] {
               return fallocate(static_cast<int>(h), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                                static_cast<off_t>(n));
           }) == 0;
#else
    (void)h, (void)at, (void)n;
    return false;
#endif
}

void trim(Handle h)
{
    // A failure leaves blocks set aside, and the file's bytes as they are.
    int fd = static_cast<int>(h);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        again([&] { return ftruncate(fd, st.st_size); });
}

bool is_file(Handle h)
{
    struct stat st;
    return fstat(static_cast<int>(h), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_display(Handle h)
{
    struct stat st, null;
    if (fstat(static_cast<int>(h), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // The null device shows nothing: buffer it like a file.
    return !(stat(null_device, &null) == 0 && S_ISCHR(null.st_mode) &&
             st.st_rdev == null.st_rdev);
}

namespace {

// The controlling terminal and its clear sequence, found at the first
// clear, once for the run; and the program's process group, which only
// the program itself could change.
struct Terminal {
    int fd = -1;
    char* seq = nullptr;
    size_t len = 0;
    pid_t group = 0;
};

// Where tputs puts the sequence, in storage that grows as it comes: tputs
// runs once, as padding it makes by waiting (npc) is waited once.
char* put_at;
size_t put_len, put_cap;
bool put_lost;

int put_seq(int c)
{
    if (put_len == put_cap) {
        size_t cap = put_cap == 0 ? 64 : 2 * put_cap;
        char* p = static_cast<char*>(realloc(put_at, cap));
        if (p == nullptr) {
            put_lost = true;
            return c;
        }
        put_at = p;
        put_cap = cap;
    }
    put_at[put_len++] = static_cast<char>(c);
    return c;
}

void find_clear(Terminal& t)
{
    static char ansi[] = "\033[H\033[2J";
    int err = 0;
    if (setupterm(nullptr, t.fd, &err) != OK) {
        if (err == 1)  // a hard-copy terminal: nothing to clear
            return;
        t.seq = ansi;
        t.len = sizeof ansi - 1;
        return;
    }
    char* clear = tigetstr(const_cast<char*>("clear"));
    if (clear != nullptr && clear != reinterpret_cast<char*>(-1)) {
        // The whole sequence, with its padding.
        tputs(clear, 1, put_seq);
        if (!put_lost) {
            t.seq = put_at;
            t.len = put_len;
        }
    }
    del_curterm(cur_term);
}

}  // namespace

bool clear_screen(bool)
{
    static Terminal t;
    static bool looked = false;
    if (!looked) {
        looked = true;
        t.fd = open_file("/dev/tty", O_WRONLY);
        if (t.fd >= 0)
            find_clear(t);
        t.group = getpgrp();
    }
    if (t.fd < 0 || t.len == 0)
        return true;
    // The terminal is the foreground job's: a job in the background would
    // clear another's screen, or be stopped for writing (stty tostop).
    // SIGTTOU is held meanwhile, so that a job sent to the background
    // between the check and the write (Ctrl-Z, then bg) writes this one
    // clear rather than stopping.
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    bool ours = tcgetpgrp(t.fd) == t.group;
    if (ours)
        write(t.fd, t.seq, t.len);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ours;
}

uint32_t clock_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    uint64_t ms = static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
    return static_cast<uint32_t>(ms);
}

bool continued()
{
    if (was_continued == 0)
        return false;
    was_continued = 0;
    return true;
}

const char* reason(Error e)
{
    return strerror(e);
}

}  // namespace plat
