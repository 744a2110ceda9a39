# Toolchain for AArch64 Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), the tests run under qemu-user. The target's
# libtinfo comes from: cmake/sysroot.sh arm64 BUILD/sysroot
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triple aarch64-linux-gnu)
set(libdir ${triple})
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${triple})
