// Linked into a test build of the program with -Wl,--wrap for each call
// below: as TAGSNIP_SHIM asks ("eintr", "short", "eagain", or several),
// every other call is interrupted before it starts (a close, after it has
// closed), reads (at an offset too) and writes move at most a third of
// what they are asked for, and every other read and write of a pipe,
// terminal or device fails as a non-blocking descriptor's would (EAGAIN).
// The program must give the same bytes as ever. With
// "fstat", the TAGSNIP_SHIM_FSTAT-th file status query fails with EIO, and
// the TAGSNIP_SHIM_FSTATFS-th file system query: the run must complete or
// refuse; statx counts as a file status query. With "eagain", F_GETFL
// says O_NONBLOCK, as it would of a descriptor that answers so. With
// "swap", the file TAGSNIP_SHIM_SWAP is renamed over the first
// file that the program creates, as soon as it is made: another file that
// took the name meanwhile.
// With "affinity", the processors the program may run on cannot be had,
// as past 1024 of them (EINVAL).
// With "frozen", the monotonic clock stands still, and the
// program gets SIGCONT at the TAGSNIP_SHIM_CONT-th look at it, as if it
// had been stopped and continued within a frame.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

extern "C" {
ssize_t __real_read(int fd, void* buf, size_t n);
ssize_t __real_pread(int fd, void* buf, size_t n, off_t at);
ssize_t __real_write(int fd, const void* buf, size_t n);
ssize_t __real_writev(int fd, const struct iovec* v, int count);
int __real_open(const char* name, int flags, ...);
int __real_ftruncate(int fd, off_t length);
int __real_fstat(int fd, struct stat* st);
int __real_close(int fd);
int __real_fstatfs(int fd, struct statfs* st);
int __real_statx(int dirfd, const char* name, int flags, unsigned mask, struct statx* st);
int __real_fcntl(int fd, int cmd, ...);
int __real_clock_gettime(clockid_t id, struct timespec* t);
int __real_sched_getaffinity(pid_t pid, size_t n, cpu_set_t* set);
}

namespace {

bool wants(const char* what)
{
    const char* s = getenv("TAGSNIP_SHIM");
    return s != nullptr && strstr(s, what) != nullptr;
}

// Whether this call is interrupted: every other one, per kind of call.
bool interrupted(unsigned& calls)
{
    static const bool on = wants("eintr");
    if (!on || __atomic_fetch_add(&calls, 1, __ATOMIC_RELAXED) % 2 != 0)
        return false;
    errno = EINTR;
    return true;
}

// Whether this read or write would block: every other one, per kind.
bool would_block(int fd, unsigned& calls)
{
    // Only what can be waited for: a stored file never blocks.
    static const bool on = wants("eagain");
    struct stat st;
    if (!on || (__real_fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) ||
        __atomic_fetch_add(&calls, 1, __ATOMIC_RELAXED) % 2 != 0)
        return false;
    errno = EAGAIN;
    return true;
}

size_t cut(size_t n)
{
    static const bool on = wants("short");
    return on && n > 1 ? n / 3 + 1 : n;
}

unsigned reads, preads, writes, opens, truncates, stats, fs_stats, closes, blocked_reads, blocked_writes;

// Whether this query is the one that TAGSNIP_SHIM_FSTAT (or _FSTATFS) names.
bool nth_query(unsigned& calls, const char* variable)
{
    static const bool on = wants("fstat");
    const char* nth = getenv(variable);
    return on && nth != nullptr && __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED) == strtoul(nth, nullptr, 10);
}

// Puts TAGSNIP_SHIM_SWAP under name, the first time a file is made.
void swap_in(const char* name)
{
    static const bool on = wants("swap");
    static bool done = false;
    const char* other = getenv("TAGSNIP_SHIM_SWAP");
    if (on && other != nullptr && !__atomic_exchange_n(&done, true, __ATOMIC_RELAXED))
        rename(other, name);
}

}  // namespace

extern "C" {

ssize_t __wrap_read(int fd, void* buf, size_t n)
{
    if (interrupted(reads) || would_block(fd, blocked_reads))
        return -1;
    return __real_read(fd, buf, cut(n));
}

// A regular file's read at an offset: interrupted, or cut short.
ssize_t __wrap_pread(int fd, void* buf, size_t n, off_t at)
{
    if (interrupted(preads))
        return -1;
    return __real_pread(fd, buf, cut(n), at);
}

ssize_t __wrap_write(int fd, const void* buf, size_t n)
{
    if (interrupted(writes) || would_block(fd, blocked_writes))
        return -1;
    return __real_write(fd, buf, cut(n));
}

// A write of parts: interrupted, or cut short, maybe inside its first part.
ssize_t __wrap_writev(int fd, const struct iovec* v, int count)
{
    if (interrupted(writes) || would_block(fd, blocked_writes))
        return -1;
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += v[i].iov_len;
    struct iovec cut_v[16];
    int k = 0;
    for (size_t left = cut(total); k < count && k < 16 && left != 0; ++k) {
        cut_v[k] = v[k];
        if (cut_v[k].iov_len > left)
            cut_v[k].iov_len = left;
        left -= cut_v[k].iov_len;
    }
    return __real_writev(fd, cut_v, k);
}

int __wrap_open(const char* name, int flags, ...)
{
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    int fd = interrupted(opens) ? -1 : __real_open(name, flags, mode);
    if (fd >= 0 && (flags & O_CREAT))
        swap_in(name);
    return fd;
}

int __wrap_ftruncate(int fd, off_t length)
{
    return interrupted(truncates) ? -1 : __real_ftruncate(fd, length);
}

// Linux's close has let go of the descriptor when it reports EINTR.
int __wrap_close(int fd)
{
    int r = __real_close(fd);
    return r == 0 && interrupted(closes) ? -1 : r;
}

int __wrap_fstat(int fd, struct stat* st)
{
    if (nth_query(stats, "TAGSNIP_SHIM_FSTAT")) {
        errno = EIO;
        return -1;
    }
    return __real_fstat(fd, st);
}

int __wrap_fstatfs(int fd, struct statfs* st)
{
    if (nth_query(fs_stats, "TAGSNIP_SHIM_FSTATFS")) {
        errno = EIO;
        return -1;
    }
    return __real_fstatfs(fd, st);
}

int __wrap_statx(int dirfd, const char* name, int flags, unsigned mask, struct statx* st)
{
    if (nth_query(stats, "TAGSNIP_SHIM_FSTAT")) {
        errno = EIO;
        return -1;
    }
    return __real_statx(dirfd, name, flags, mask, st);
}

int __wrap_fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    long arg = va_arg(ap, long);
    va_end(ap);
    int r = __real_fcntl(fd, cmd, arg);
    static const bool eagain = wants("eagain");
    return eagain && cmd == F_GETFL && r >= 0 ? r | O_NONBLOCK : r;
}

int __wrap_clock_gettime(clockid_t id, struct timespec* t)
{
    static const bool on = wants("frozen");
    static unsigned looks;
    if (!on || id != CLOCK_MONOTONIC)
        return __real_clock_gettime(id, t);
    const char* nth = getenv("TAGSNIP_SHIM_CONT");
    if (nth != nullptr && __atomic_add_fetch(&looks, 1, __ATOMIC_RELAXED) == strtoul(nth, nullptr, 10))
        raise(SIGCONT);
    t->tv_sec = 1000;
    t->tv_nsec = 0;
    return 0;
}

int __wrap_sched_getaffinity(pid_t pid, size_t n, cpu_set_t* set)
{
    static const bool on = wants("affinity");
    if (!on)
        return __real_sched_getaffinity(pid, n, set);
    errno = EINVAL;
    return -1;
}

}  // extern "C"
