// Test helper for DOSBox: SCRDUMP FILE writes the text screen (80 by 25
// cells of character and attribute, from segment B800), the cursor's row
// and column, and then its own argv[0] (the start-up's) to FILE.
#include <stdint.h>

#include "platform.hpp"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    static unsigned char cells[80 * 25 * 2 + 2];
    for (uint16_t i = 0; i < 80 * 25 * 2; ++i) {
        unsigned char v;
        asm volatile("pushw %%fs; mov %1, %%fs; movb %%fs:(%2), %0; popw %%fs"
                     : "=q"(v)
                     : "r"(static_cast<uint16_t>(0xB800)), "b"(i));
        cells[i] = v;
    }
    uint16_t ax = 0x0300, bx = 0, cx = 0, dx = 0;
    asm volatile("push %%bp; int $0x10; pop %%bp"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx));
    cells[80 * 25 * 2] = static_cast<unsigned char>(dx >> 8);
    cells[80 * 25 * 2 + 1] = static_cast<unsigned char>(dx);
    plat::Handle h;
    bool created;
    if (plat::open_output(argv[1], h, created) != 0 || plat::truncate(h) != 0)
        return 2;
    plat::Error e = plat::write(h, cells, sizeof cells);
    size_t n = 0;
    while (argv[0][n] != '\0')
        ++n;
    if (e == 0)
        e = plat::write(h, argv[0], n);
    return plat::close(h) != 0 || e != 0 ? 2 : 0;
}
