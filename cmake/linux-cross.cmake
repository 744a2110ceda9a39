# What the cross builds for Linux share: the target's libraries from
# Debian's cross toolchain and TAGSNIP_SYSROOT (made by cmake/sysroot.sh),
# nothing of the build machine's; a static link. Set triple (the compilers'
# prefix) and libdir (the multiarch folder) first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(TAGSNIP_SYSROOT ${CMAKE_BINARY_DIR}/sysroot CACHE PATH "Target libraries not in the cross toolchain")
set(CMAKE_FIND_ROOT_PATH ${TAGSNIP_SYSROOT} /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(TAGSNIP_STATIC ON CACHE BOOL "Link the program statically")
# pkg-config looks in the target's libraries only (set once: the checks'
# own projects read this file again from folders of their own).
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  set(ENV{PKG_CONFIG_LIBDIR} ${TAGSNIP_SYSROOT}/usr/lib/${libdir}/pkgconfig:${TAGSNIP_SYSROOT}/usr/share/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${TAGSNIP_SYSROOT})
endif()
