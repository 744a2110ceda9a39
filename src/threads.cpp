// The threads of the platform interface (platform.hpp), written once over
// a system's own, which the platform's native.hpp gives as struct Native:
//   Lock, Cond, kLock, kCond            the lock and a condition variable, and
//                                       their static initial values;
//   acquire(Lock&), release(Lock&), sleep(Cond&, Lock&), wake_all(Cond&);
//   allocate(n), free(p)                memory for a thread's start;
//   processors()                        how many processors the program
//                                       may run on (1 where unknown);
//   spawn(start, t)                     runs thread_main(start) in a new
//                                       thread, t; false if none can be had;
//   join(t)                             waits for thread t to end.
#include <stdint.h>

#include "native.hpp"
#include "platform.hpp"

namespace plat {

namespace {

class Threads {
public:
    static bool start(void (*fn)(void*), void* arg, Thread& t)
    {
        processors();  // counted before the first thread starts, read-only after
        Start* s = static_cast<Start*>(Native::allocate(sizeof(Start)));
        if (s == nullptr)
            return false;
        *s = Start{fn, arg};
        if (Native::spawn(s, t)) {
            __atomic_add_fetch(&running_, 1, __ATOMIC_RELAXED);
            return true;
        }
        Native::free(s);
        return false;
    }
    static void join(Thread t)
    {
        Native::join(t);
        __atomic_sub_fetch(&running_, 1, __ATOMIC_RELAXED);
    }
    // A new thread's first call, with what start() gave spawn.
    static void run(void* start)
    {
        Start s = *static_cast<Start*>(start);
        Native::free(start);
        s.fn(s.arg);
    }
    static unsigned running() { return __atomic_load_n(&running_, __ATOMIC_RELAXED); }
    // Counted once, by the main thread (as every start is).
    static unsigned processors()
    {
        if (processors_ == 0)
            processors_ = Native::processors();
        return processors_;
    }
    static void lock() { Native::acquire(lock_); }
    static void unlock() { Native::release(lock_); }
    // A wake-up is mostly near: it is watched for a while before the
    // thread sleeps, and one seen that way costs the waker no system call.
    // Wakes come under the lock, so one made before the sleep is seen.
    static void wait(const void* on)
    {
        Wake& w = wake_for(on);
        unsigned seen = __atomic_load_n(&w.count, __ATOMIC_RELAXED);
        Native::release(lock_);
        // Watched only where every thread of the program has a processor
        // of its own: else the waiter would hold up the one it waits for.
        const unsigned watch = processors_ >= __atomic_load_n(&running_, __ATOMIC_RELAXED) ? kWatch : 0;
        for (unsigned i = 0; i < watch; ++i) {
            if (__atomic_load_n(&w.count, __ATOMIC_ACQUIRE) != seen)
                break;
            pause();
        }
        Native::acquire(lock_);
        if (__atomic_load_n(&w.count, __ATOMIC_RELAXED) == seen)
            Native::sleep(w.cond, lock_);
    }
    static void wake(const void* on)
    {
        Wake& w = wake_for(on);
        __atomic_add_fetch(&w.count, 1, __ATOMIC_RELEASE);
        Native::wake_all(w.cond);
    }

private:
    struct Start {
        void (*fn)(void*);
        void* arg;
    };
    // Wake-ups by address: those of different addresses mostly apart.
    struct Wake {
        Native::Cond cond;
        unsigned count;  // wakes made
    };
    static constexpr unsigned kWakes = 8;
    static constexpr unsigned kWatch = 2000;  // pauses, some tens of microseconds
    static Wake& wake_for(const void* on)
    {
        return wakes_[(reinterpret_cast<uintptr_t>(on) >> 3) % kWakes];
    }
    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        __asm__ __volatile__("yield");
#endif
    }
    static inline unsigned processors_ = 0;  // 0: not counted yet
    static inline unsigned running_ = 1;     // threads of the program, the main one too
    static inline Native::Lock lock_ = Native::kLock;
    static inline Wake wakes_[kWakes] = {{Native::kCond, 0}, {Native::kCond, 0}, {Native::kCond, 0},
                                         {Native::kCond, 0}, {Native::kCond, 0}, {Native::kCond, 0},
                                         {Native::kCond, 0}, {Native::kCond, 0}};
};

}  // namespace

void thread_main(void* start)
{
    Threads::run(start);
}

unsigned processors()
{
    return Threads::processors();
}

unsigned running()
{
    return Threads::running();
}

bool start_thread(void (*fn)(void*), void* arg, Thread& t)
{
    return Threads::start(fn, arg, t);
}

void join(Thread t)
{
    Threads::join(t);
}

void lock()
{
    Threads::lock();
}

void unlock()
{
    Threads::unlock();
}

void wait(const void* on)
{
    Threads::wait(on);
}

void wake(const void* on)
{
    Threads::wake(on);
}

}  // namespace plat
