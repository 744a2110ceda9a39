// The platform interface on POSIX systems.
#include "../platform.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>
#undef clear_screen  // a terminfo capability macro, and our own name

namespace plat {

void start()
{
    // A closed pipe on standard output must not kill the run before the
    // output file is finished: the failure is reported at the end instead.
    signal(SIGPIPE, SIG_IGN);
}

Error open_input(const char* name, Handle& h)
{
    int fd;
    do
        fd = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    struct stat st;
    Error e = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (e != 0) {
        ::close(fd);
        return e;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    h = fd;
    return 0;
}

bool same_file(Handle h, const char*, const char* out_name)
{
    struct stat a, b;
    return fstat(h, &a) == 0 && stat(out_name, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

Error create_output(const char* name, Handle& h)
{
    // An existing file is opened without O_TRUNC, so that it can be
    // refused untouched when nobody may write it (root could open it).
    for (;;) {
        int fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) != 0) {
                Error e = errno;
                ::close(fd);
                return e;
            }
            if (S_ISREG(st.st_mode)) {
                Error e = 0;
                if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
                    e = EACCES;
                else if (st.st_size != 0 && ftruncate(fd, 0) != 0)
                    e = errno;
                if (e != 0) {
                    ::close(fd);
                    return e;
                }
            }
            h = fd;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != ENOENT)
            return errno;
        fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            h = fd;
            return 0;
        }
        if (errno != EEXIST && errno != EINTR)
            return errno;
        // Someone created it meanwhile: open that one.
    }
}

Error read(Handle h, void* buf, size_t n, size_t& got)
{
    for (;;) {
        ssize_t r = ::read(h, buf, n);
        if (r >= 0) {
            got = static_cast<size_t>(r);
            return 0;
        }
        if (errno != EINTR) {
            got = 0;
            return errno;
        }
    }
}

Error write(Handle h, const void* buf, size_t n)
{
    const char* p = static_cast<const char*>(buf);
    while (n != 0) {
        ssize_t w = ::write(h, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (w == 0)
            return ENOSPC;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

namespace {

// The thread of a lane. started is the lane users' own (they take turns
// through the lane's jobs); every other field is guarded by lock.
struct Lane {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;  // busy was set
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // busy was cleared
    bool started = false;
    bool busy = false;
    Job job = nullptr;
    void* arg = nullptr;
    Error result = 0;
};

Lane lane_threads[lanes];

void* run_lane(void* arg)
{
    Lane& l = *static_cast<Lane*>(arg);
    pthread_mutex_lock(&l.lock);
    for (;;) {
        while (!l.busy)
            pthread_cond_wait(&l.wake, &l.lock);
        Job job = l.job;
        void* job_arg = l.arg;
        pthread_mutex_unlock(&l.lock);
        Error e = job(job_arg);
        pthread_mutex_lock(&l.lock);
        l.result = e;
        l.busy = false;
        pthread_cond_signal(&l.done);
    }
}

// Starts the lane's thread on first use; false if none can be had.
bool start_lane(Lane& l)
{
    if (l.started)
        return true;
    // The thread only runs jobs: signals stay with the main thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    l.started = pthread_create(&thread, &attr, run_lane, &l) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return l.started;
}

}  // namespace

Error run_begin(int lane, Job job, void* arg)
{
    Lane& l = lane_threads[lane];
    if (!start_lane(l))
        return job(arg);
    pthread_mutex_lock(&l.lock);
    l.job = job;
    l.arg = arg;
    l.busy = true;
    pthread_cond_signal(&l.wake);
    pthread_mutex_unlock(&l.lock);
    return 0;
}

Error run_end(int lane)
{
    Lane& l = lane_threads[lane];
    if (!l.started)
        return 0;
    pthread_mutex_lock(&l.lock);
    while (l.busy)
        pthread_cond_wait(&l.done, &l.lock);
    Error e = l.result;
    l.result = 0;
    pthread_mutex_unlock(&l.lock);
    return e;
}

Error close(Handle h)
{
    // On Linux the descriptor is gone even when close reports EINTR.
    if (::close(h) != 0 && errno != EINTR)
        return errno;
    return 0;
}

bool is_file(Handle h)
{
    struct stat st;
    return fstat(h, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_display(Handle h)
{
    struct stat st, null;
    if (fstat(h, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // The null device shows nothing: buffer it like a file.
    return !(stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
             st.st_rdev == null.st_rdev);
}

namespace {

// The controlling terminal and its clear sequence, found at the first clear.
struct Terminal {
    int fd = -1;
    char seq[64];
    size_t len = 0;
};

char* put_at;
char* put_end;

int put_seq(int c)
{
    if (put_at != put_end)
        *put_at++ = static_cast<char>(c);
    return c;
}

void find_clear(Terminal& t)
{
    static const char ansi[] = "\033[H\033[2J";
    int err = 0;
    if (setupterm(nullptr, t.fd, &err) != OK) {
        if (err == 1)  // a hard-copy terminal: nothing to clear
            return;
        __builtin_memcpy(t.seq, ansi, sizeof ansi - 1);
        t.len = sizeof ansi - 1;
        return;
    }
    char* clear = tigetstr(const_cast<char*>("clear"));
    if (clear != nullptr && clear != reinterpret_cast<char*>(-1)) {
        put_at = t.seq;
        put_end = t.seq + sizeof t.seq;
        tputs(clear, 1, put_seq);
        t.len = static_cast<size_t>(put_at - t.seq);
    }
    del_curterm(cur_term);
}

}  // namespace

void clear_screen()
{
    static Terminal t;
    static bool looked = false;
    if (!looked) {
        looked = true;
        t.fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (t.fd >= 0)
            find_clear(t);
    }
    if (t.fd >= 0 && t.len != 0)
        write(t.fd, t.seq, t.len);
}

const char* reason(Error e)
{
    return strerror(e);
}

}  // namespace plat
