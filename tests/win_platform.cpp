// The Windows platform file's output open and its discard, on their own:
// no run of the program reaches the discard under wine (an output just
// made is never another file of the run there).
//
// Usage: win_platform NAME
//   Opens NAME as the output and, where that made it, writes to it and
//   discards it. Exits 0 when it made and removed it, 1 when NAME existed
//   (left as it was), 2 when the open failed, 3 when the discard failed.
#include "platform.hpp"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 125;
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
