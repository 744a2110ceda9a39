# Toolchain for 32-bit x86 Linux with Debian's cross compiler
# (g++-i686-linux-gnu); the programs run on an x86-64 host as they are.
# Linked statically. SSE2 is assumed, as the vector kernels need it (AVX2 is
# still chosen at run time). The target's libtinfo is looked for in
# TAGSNIP_SYSROOT, made by: cmake/sysroot.sh i386 BUILD/sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triple i686-linux-gnu)
set(libdir i386-linux-gnu)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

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
