# Toolchain for AArch64 Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), the tests run under qemu-user (qemu-user or
# qemu-user-static). Linked statically. The target's libtinfo is looked for
# in TAGSNIP_SYSROOT, made by: cmake/sysroot.sh arm64 BUILD/sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triple aarch64-linux-gnu)
set(libdir ${triple})
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
# The target's C library where a dynamically linked program looks for it.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${triple})

set(TAGSNIP_SYSROOT ${CMAKE_BINARY_DIR}/sysroot CACHE PATH "Target libraries not in the cross toolchain")
set(CMAKE_FIND_ROOT_PATH ${TAGSNIP_SYSROOT} /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(TAGSNIP_STATIC ON CACHE BOOL "Link the programs statically")
# pkg-config looks in the target's libraries only (set once: the checks'
# own projects read this file again from folders of their own).
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  set(ENV{PKG_CONFIG_LIBDIR} ${TAGSNIP_SYSROOT}/usr/lib/${libdir}/pkgconfig:${TAGSNIP_SYSROOT}/usr/share/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${TAGSNIP_SYSROOT})
endif()
