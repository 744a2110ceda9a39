// The 32-bit x86 program is built for SSE2, which the compiler may use
// anywhere: on a processor without it, it refuses before anything else
// runs, in code built without SSE2, from the pre-initialisation array.
#pragma GCC target("no-sse2,fpmath=387")
#include <unistd.h>

namespace {

void need_sse2(int, char**, char**)
{
    __builtin_cpu_init();  // not yet made by the constructors
    if (__builtin_cpu_supports("sse2"))
        return;
    static const char message[] = "TAGSNIP: needs a processor with SSE2\r\n";
    (void)!write(2, message, sizeof message - 1);
    _exit(2);
}

}  // namespace

__attribute__((section(".preinit_array"), used)) void (*const tagsnip_need_sse2)(int, char**, char**) = need_sse2;
