// The system's threads, over pthreads, as threads.cpp builds on them.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform.hpp"

namespace plat {

// A new thread's first call (threads.cpp), with what spawn was given.
void thread_main(void* start);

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

    static bool spawn(void* start, Thread& t)
    {
        static_assert(sizeof(pthread_t) <= sizeof(Thread), "a pthread_t in a Thread");
        // The threads only read, filter and write: signals stay with the
        // main thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        pthread_t thread;
        bool ok = pthread_create(&thread, &attr, run, start) == 0;
        pthread_attr_destroy(&attr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        t = 0;
        if (ok)
            memcpy(&t, &thread, sizeof thread);
        return ok;
    }

    static void join(Thread t)
    {
        pthread_t thread;
        memcpy(&thread, &t, sizeof thread);
        pthread_join(thread, nullptr);
    }

private:
    static void* run(void* start)
    {
        thread_main(start);
        return nullptr;
    }
};

}  // namespace plat
