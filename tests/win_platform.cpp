// The Windows platform file's output open and its discard, on their own:
// no run of the program reaches the discard under wine (an output just
// made is never another file of the run there).
//
// And its threads.
//
// Usage: win_platform NAME
//   Opens NAME as the output and, where that made it, writes to it and
//   discards it. Exits 0 when it made and removed it, 1 when NAME existed
//   (left as it was), 2 when the open failed, 3 when the discard failed.
// Usage: win_platform --threads
//   Starts a thread that hands its thread id back through the lock and a
//   wake-up. Exits 0 when that is another thread than the main one, 4 when
//   none could be started, 5 when it ran in the main thread.
#include <windows.h>

#include <string.h>

#include "platform.hpp"

namespace {

struct Handed {
    DWORD id = 0;
    bool done = false;
};

void hand_back(void* p)
{
    Handed& h = *static_cast<Handed*>(p);
    plat::lock();
    h.id = GetCurrentThreadId();
    h.done = true;
    plat::wake(&h);
    plat::unlock();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 125;
    if (strcmp(argv[1], "--threads") == 0) {
        Handed h;
        if (!plat::start_thread(hand_back, &h))
            return 4;
        plat::lock();
        while (!h.done)
            plat::wait(&h);
        plat::unlock();
        return h.id != GetCurrentThreadId() ? 0 : 5;
    }
    plat::Handle h;
    bool created = false;
    if (plat::open_output(argv[1], h, created) != 0)
        return 2;
    if (!created)
        return plat::close(h) == 0 ? 1 : 125;
    if (plat::write(h, "x", 1) != 0)
        return 125;
    return plat::discard(h, argv[1]) == 0 ? 0 : 3;
}
