// The POSIX platform's threads on their own: a wake-up is never lost,
// whether the waiter is still watching for it or already asleep, and a
// joined thread has ended.
#include <gtest/gtest.h>

#include <time.h>

#include "platform.hpp"

namespace {

void nap_us(long us)
{
    timespec t{0, us * 1000};
    nanosleep(&t, nullptr);
}

// Two threads take turns on one counter, each waiting for the other's
// turn on the counter's address: a lost wake-up leaves both waiting.
struct Turns {
    unsigned long n = 0;
    unsigned long last;
    long nap_us;  // before each turn: the other is then asleep, not watching
};

void take_turns(Turns& t, unsigned long mine)
{
    for (;;) {
        if (t.nap_us != 0)
            nap_us(t.nap_us);
        plat::lock();
        while (t.n % 2 != mine && t.n < t.last)
            plat::wait(&t.n);
        if (t.n >= t.last) {
            plat::unlock();
            return;
        }
        ++t.n;
        plat::wake(&t.n);
        plat::unlock();
    }
}

void odd_turns(void* p)
{
    take_turns(*static_cast<Turns*>(p), 1);
}

TEST(Threads, NoWakeUpLost)
{
    struct Case {
        const char* what;
        unsigned long turns;
        long nap_us;
    } cases[] = {
        {"turns at once: the waiter is watching", 200000, 0},
        {"turns after a nap: the waiter is asleep", 400, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Turns t;
        t.last = c.turns;
        t.nap_us = c.nap_us;
        plat::Thread th;
        ASSERT_TRUE(plat::start_thread(odd_turns, &t, th));
        take_turns(t, 0);
        plat::join(th);
        EXPECT_EQ(t.n, c.turns);
    }
}

struct Late {
    bool ended = false;
};

void end_late(void* p)
{
    nap_us(100000);
    static_cast<Late*>(p)->ended = true;
}

TEST(Threads, JoinedThreadHasEnded)
{
    Late l;
    plat::Thread th;
    ASSERT_TRUE(plat::start_thread(end_late, &l, th));
    plat::join(th);
    EXPECT_TRUE(l.ended);
}

}  // namespace
