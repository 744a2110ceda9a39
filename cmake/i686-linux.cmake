# Toolchain for 32-bit x86 Linux with Debian's cross compiler
# (g++-i686-linux-gnu); the programs run on an x86-64 host as they are.
# SSE2 is assumed, as the vector kernels need it (AVX2 is still chosen at
# run time). The target's libtinfo comes from:
# cmake/sysroot.sh i386 BUILD/sysroot
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triple i686-linux-gnu)
set(libdir i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
