// A 32-bit x86 program built for SSE2 may use it anywhere: on a processor
// without it, the program refuses before any of its own code runs, from
// the pre-initialisation array, in code built without SSE2.
#if defined(__i386__) && defined(__SSE2__)
#pragma GCC target("no-sse2,fpmath=387")
#include <unistd.h>

namespace {

void need_sse2(int, char**, char**)
{
    // What __builtin_cpu_supports reads is filled by a constructor of
    // libgcc's, which has not run yet.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        return;
    static const char message[] = "TAGSNIP: needs a processor with SSE2\r\n";
    (void)!write(2, message, sizeof message - 1);
    _exit(2);
}

}  // namespace

__attribute__((section(".preinit_array"), used)) void (*const tagsnip_need_sse2)(int, char**, char**) = need_sse2;
#endif
