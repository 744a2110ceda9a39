// The platform interface on POSIX systems.
#include "../platform.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A stacking file system (an overlay mount) shows a file of another one
// under its own device number with the file's own inode number and times.
// Two different regular files of the same inode number on two devices do
// not also share their size, links, owner and their change time to the
// nanosecond: a copy gets a change time of its own.
bool same_through_a_mount(const struct stat& a, const struct stat& b)
{
    return S_ISREG(a.st_mode) && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
           a.st_nlink == b.st_nlink && a.st_uid == b.st_uid && a.st_gid == b.st_gid &&
           a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
           same_time(a.st_ctim, b.st_ctim);
}

// A file system in user space (bindfs, fuse-overlayfs) may show another
// one's file with its inode number and size but an owner, mode and times of
// its own or cached: where either file is on one, a shared inode number and
// size are taken as one file.
Error in_user_space(int fd, bool& fuse)
{
    fuse = false;
#if defined(__linux__)
    constexpr long kFuseMagic = 0x65735546;
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return errno;
    fuse = fs.f_type == kFuseMagic;
#else
    (void)fd;
#endif
    return 0;
}

}  // namespace

Error same_file(Handle a, Handle b, Same& same, Handle& unknown)
{
    struct stat sa, sb;
    unknown = a;
    if (fstat(static_cast<int>(a), &sa) != 0)
        return errno;
    unknown = b;
    if (fstat(static_cast<int>(b), &sb) != 0)
        return errno;
    bool one = (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) || same_through_a_mount(sa, sb);
    if (!one && sa.st_ino == sb.st_ino && sa.st_size == sb.st_size && S_ISREG(sa.st_mode) &&
        S_ISREG(sb.st_mode)) {
        // Either answer may decide; a failed query matters only when the
        // other does not.
        bool fuse_a = false, fuse_b = false;
        Error ea = in_user_space(static_cast<int>(a), fuse_a);
        Error eb = in_user_space(static_cast<int>(b), fuse_b);
        one = (ea == 0 && fuse_a) || (eb == 0 && fuse_b);
        if (!one && (ea != 0 || eb != 0)) {
            unknown = ea != 0 ? a : b;
            return ea != 0 ? ea : eb;
        }
    }
    same = !one ? Same::no : S_ISREG(sa.st_mode) ? Same::file : Same::other;
    return 0;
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
// an open file that other processes may share.
template <class Call>
ssize_t transfer(int fd, short events, Call call)
{
    for (;;) {
        ssize_t r = again(call);
        if (r >= 0 || !would_block(errno))
            return r;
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
    static bool spawn(void* start);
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

bool Native::spawn(void* start)
{
    // The threads only read, filter and write: signals stay with the
    // main thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool ok = pthread_create(&thread, &attr, run_thread, start) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

Error close(Handle h)
{
    // On Linux the descriptor is gone even when close reports EINTR.
    if (::close(static_cast<int>(h)) != 0 && errno != EINTR)
        return errno;
    return 0;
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
    if (fstat(fd, &st) == 0)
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

// Where tputs puts the sequence: counted first, then stored.
char* put_at;
size_t put_len;

int put_seq(int c)
{
    if (put_at != nullptr)
        put_at[put_len] = static_cast<char>(c);
    ++put_len;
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
        put_at = nullptr;
        put_len = 0;
        tputs(clear, 1, put_seq);
        put_at = static_cast<char*>(malloc(put_len));
        if (put_at != nullptr) {
            put_len = 0;
            tputs(clear, 1, put_seq);
            t.seq = put_at;
            t.len = put_len;
        }
    }
    del_curterm(cur_term);
}

}  // namespace

bool clear_screen()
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

const char* reason(Error e)
{
    return strerror(e);
}

}  // namespace plat
