// Linked into a test build of the program with -Wl,--wrap for each call
// below: as TAGSNIP_SHIM asks ("eintr", "short", "eagain", or several),
// every other call is interrupted before it starts (a close, after it has
// closed), reads (at an offset too) and writes move at most a third of what they are asked
// for, and every other read and write fails as a non-blocking descriptor's
// would (EAGAIN). The program must give the same bytes as ever. With
// "fstat", the TAGSNIP_SHIM_FSTAT-th file status query fails with EIO, and
// the TAGSNIP_SHIM_FSTATFS-th file system query: the run must complete or
// refuse.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

extern "C" {
ssize_t __real_read(int fd, void* buf, size_t n);
ssize_t __real_pread(int fd, void* buf, size_t n, off_t at);
ssize_t __real_write(int fd, const void* buf, size_t n);
int __real_open(const char* name, int flags, ...);
int __real_ftruncate(int fd, off_t length);
int __real_fstat(int fd, struct stat* st);
int __real_close(int fd);
int __real_fstatfs(int fd, struct statfs* st);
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
bool would_block(unsigned& calls)
{
    static const bool on = wants("eagain");
    if (!on || __atomic_fetch_add(&calls, 1, __ATOMIC_RELAXED) % 2 != 0)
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

}  // namespace

extern "C" {

ssize_t __wrap_read(int fd, void* buf, size_t n)
{
    if (interrupted(reads) || would_block(blocked_reads))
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
    if (interrupted(writes) || would_block(blocked_writes))
        return -1;
    return __real_write(fd, buf, cut(n));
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
    return interrupted(opens) ? -1 : __real_open(name, flags, mode);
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

}  // extern "C"
