# Hardening of the Release programs for Linux and Windows (not the MS-DOS
# build): the compiler and linker options of the OpenSSF compiler-options
# hardening guide that this toolchain accepts, each checked first.
#   tagsnip_hardening(TARGET)   on the options target every program links
# TAGSNIP_HARDENING=OFF leaves them out (for a comparison).
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

option(TAGSNIP_HARDENING "Harden the Release programs" ON)

function(tagsnip_hardening target)
  if(NOT TAGSNIP_HARDENING)
    return()
  endif()
  set(release "$<CONFIG:Release>")
  set(compile "")
  set(link "")

  # Position-independent: a static program as static-pie where the C
  # library supports it (rcrt1.o), else as it was; a dynamic one in every
  # build type (as Debian's compiler makes it anyway).
  if(NOT WIN32)
    if(TAGSNIP_STATIC)
      check_cxx_compiler_flag(-fPIE tagsnip_has_fpie)
      check_linker_flag(CXX -static-pie tagsnip_has_static_pie)
      if(tagsnip_has_fpie AND tagsnip_has_static_pie)
        list(APPEND compile -fPIE)
        set(TAGSNIP_STATIC_PIE ON PARENT_SCOPE)
      endif()
    else()
      check_pie_supported(OUTPUT_VARIABLE pie_log LANGUAGES CXX)
      if(CMAKE_CXX_LINK_PIE_SUPPORTED)
        set(CMAKE_POSITION_INDEPENDENT_CODE ON PARENT_SCOPE)
      endif()
    endif()
  endif()

  foreach(flag -fstack-protector-strong -fstack-clash-protection)
    string(MAKE_C_IDENTIFIER "tagsnip_has${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      list(APPEND compile ${flag})
    endif()
  endforeach()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64|i.86")
    check_cxx_compiler_flag(-fcf-protection=full tagsnip_has_cf_protection)
    if(tagsnip_has_cf_protection)
      list(APPEND compile -fcf-protection=full)
    endif()
  endif()
  # Level 3 where the compiler knows it (GCC 12), else 2; over whatever
  # the compiler or the caller's flags set.
  set(fortify 2)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     OR CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16)
    set(fortify 3)
  endif()
  list(APPEND compile -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${fortify})

  if(WIN32)
    # PE: address-space randomisation (high entropy), no execution of data.
    set(candidates -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
  else()
    set(candidates -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
  endif()
  foreach(flag ${candidates})
    string(MAKE_C_IDENTIFIER "tagsnip_has${flag}" var)
    check_linker_flag(CXX ${flag} ${var})
    if(${var})
      list(APPEND link ${flag})
    endif()
  endforeach()

  # The stack protector at the link too: MinGW links its libssp then.
  set(ssp ${compile})
  list(FILTER ssp INCLUDE REGEX "^-fstack-protector")
  target_compile_options(${target} INTERFACE "$<${release}:${compile}>")
  target_link_options(${target} INTERFACE "$<${release}:${ssp};${link}>")
endfunction()
