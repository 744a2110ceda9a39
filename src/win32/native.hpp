// The system's threads, over slim reader/writer locks and condition
// variables, as threads.cpp builds on them.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform.hpp"

namespace plat {

// A new thread's first call (threads.cpp), with what spawn was given.
void thread_main(void* start);

struct Native {
    using Lock = SRWLOCK;
    using Cond = CONDITION_VARIABLE;
    static constexpr Lock kLock = SRWLOCK_INIT;
    static constexpr Cond kCond = CONDITION_VARIABLE_INIT;
    static void acquire(Lock& l) { AcquireSRWLockExclusive(&l); }
    static void release(Lock& l) { ReleaseSRWLockExclusive(&l); }
    static void sleep(Cond& c, Lock& l) { SleepConditionVariableSRW(&c, &l, INFINITE, 0); }
    static void wake_all(Cond& c) { WakeAllConditionVariable(&c); }
    static void* allocate(size_t n) { return HeapAlloc(GetProcessHeap(), 0, n); }
    static void free(void* p) { HeapFree(GetProcessHeap(), 0, p); }
    static unsigned processors()
    {
        DWORD_PTR mine = 0, all = 0;
        if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &all))
            return 1;
        // No mask where the process spans processor groups.
        if (mine == 0) {
            DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
            return n > 1 ? static_cast<unsigned>(n) : 1;
        }
        return static_cast<unsigned>(__builtin_popcountll(mine));
    }

    static bool spawn(void* start, Thread& t)
    {
        HANDLE h = CreateThread(nullptr, 256 * 1024, run, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        t = reinterpret_cast<Thread>(h);
        return h != nullptr;
    }

    // Threads are joined before the program ends: under wine, a process
    // that ends while a thread of its own is still ending is now and then
    // killed.
    static void join(Thread t)
    {
        HANDLE h = reinterpret_cast<HANDLE>(t);
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }

private:
    static DWORD WINAPI run(void* start)
    {
        thread_main(start);
        return 0;
    }
};

}  // namespace plat
