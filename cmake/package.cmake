# The Debian package: `cpack -G DEB` in a build folder makes
# tagsnip_VERSION_ARCH.deb. It holds what `cmake --install` installs, under
# /usr, and the component "deb" (installed only by CPack) adds Debian's
# documents and compresses the man page and documents as Debian wants.

if(NOT DEFINED CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  # Debian's name for the target's architecture, not the build machine's.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  elseif(CMAKE_CROSSCOMPILING)
    message(WARNING "No Debian architecture for ${CMAKE_SYSTEM_PROCESSOR}: "
      "set CPACK_DEBIAN_PACKAGE_ARCHITECTURE to package this build")
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Tagsnip authors")
set(CPACK_PACKAGE_CONTACT "Tagsnip authors <tagsnip@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy a text or HTML file without its tags")
set(CPACK_PACKAGE_DESCRIPTION
"Tagsnip copies an input file to an output file and leaves out every tag:
everything from a \"<\" up to and including the next \">\". Quotes, comments,
character references and letter case are not interpreted, so the result
follows from the bytes alone. The count of tags removed is shown on the
console as it goes.

It keeps the MS-DOS text rules it comes from: carriage returns in the input
are dropped, a Ctrl-Z ends it, and every line is written with CR LF.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries a dynamic program needs; a static one has none.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Everything the regular install does, then the component "deb".
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};deb;/")

set(tagsnip_deb_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
# The changelog, named as for a native package (the version has no Debian
# revision): this version's items of doc/changelog (the lines under the
# line that is the version, up to the next version's); its date follows
# SOURCE_DATE_EPOCH where that is set.
file(STRINGS ${PROJECT_SOURCE_DIR}/doc/changelog tagsnip_changes)
set(tagsnip_deb_changes "")
set(tagsnip_in_version OFF)
foreach(line IN LISTS tagsnip_changes)
  if(line MATCHES "^[0-9]+(\\.[0-9]+)*$")
    if(line STREQUAL PROJECT_VERSION)
      set(tagsnip_in_version ON)
    else()
      set(tagsnip_in_version OFF)
    endif()
  elseif(tagsnip_in_version AND NOT line STREQUAL "")
    string(APPEND tagsnip_deb_changes "${line}\n")
  endif()
endforeach()
if(tagsnip_deb_changes STREQUAL "")
  message(FATAL_ERROR "doc/changelog has no items for version ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/changelog)
string(TIMESTAMP tagsnip_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/deb/changelog
"${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium

${tagsnip_deb_changes}
 -- ${CPACK_PACKAGE_CONTACT}  ${tagsnip_deb_date}
")

# The user's README (the developer's is README.md of the sources).
execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/tools/readme.sh debian
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/deb/README COMMAND_ERROR_IS_FATAL ANY)
file(GLOB tagsnip_readme_parts ${PROJECT_SOURCE_DIR}/doc/release/*.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tagsnip_readme_parts}
  ${PROJECT_SOURCE_DIR}/tools/readme.sh)
install(FILES ${PROJECT_BINARY_DIR}/deb/README ${PROJECT_SOURCE_DIR}/doc/copyright
  ${PROJECT_BINARY_DIR}/deb/changelog
  DESTINATION ${tagsnip_deb_docdir} COMPONENT deb EXCLUDE_FROM_ALL)

# lintian's overrides for what the program links in on purpose.
set(tagsnip_deb_overrides "")
if(TAGSNIP_STATIC AND TAGSNIP_STATIC_PIE AND CMAKE_BUILD_TYPE STREQUAL "Release")
  string(APPEND tagsnip_deb_overrides
"# Linked statically and position-independent (static-pie: TAGSNIP_STATIC,
# as the cross builds are): one file that runs on any Linux of its
# architecture. Such a program needs no library, which lintian takes for a
# shared library that does not name its own.
tagsnip: shared-library-lacks-prerequisites [usr/bin/tagsnip]
")
elseif(TAGSNIP_STATIC)
  string(APPEND tagsnip_deb_overrides
"# Linked statically (TAGSNIP_STATIC, as the cross builds are): one file
# that runs on any Linux of its architecture, with no shared library of the
# target needed.
tagsnip: statically-linked-binary [usr/bin/tagsnip]
")
endif()
get_target_property(tagsnip_deb_libs tagsnip LINK_LIBRARIES)
if(TAGSNIP_STATIC OR tagsnip_deb_libs MATCHES "lib(tinfo|ncurses)[^;/]*\\.a(;|$)")
  string(APPEND tagsnip_deb_overrides
"# libtinfo (ncurses) linked from its static library, for the terminal's
# clear capability alone: a run needs no libtinfo installed.
tagsnip: embedded-library ncurses [usr/bin/tagsnip]
")
endif()
if(tagsnip_deb_overrides)
  file(WRITE ${PROJECT_BINARY_DIR}/deb/lintian-overrides "${tagsnip_deb_overrides}")
  install(FILES ${PROJECT_BINARY_DIR}/deb/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME}
    COMPONENT deb EXCLUDE_FROM_ALL)
endif()

# The program without the compiler's notes (as dh_strip leaves it), then
# gzip -9n (no name, no time stamp) in place, the man page where the regular
# install put it.
find_program(TAGSNIP_GZIP gzip)
set(tagsnip_deb_gzip_files
  ${CMAKE_INSTALL_MANDIR}/man1/tagsnip.1
  ${tagsnip_deb_docdir}/README
  ${tagsnip_deb_docdir}/changelog)
string(CONFIGURE [[
  set(program "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@/tagsnip")
  if(NOT "@CMAKE_STRIP@" STREQUAL "")
    execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment "${program}"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "@CMAKE_STRIP@ failed on ${program}: ${status}")
    endif()
  endif()
  foreach(file @tagsnip_deb_gzip_files@)
    set(file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${file}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "not installed, cannot be compressed: ${file}")
    endif()
    message(STATUS "Compressing: ${file}")
    execute_process(COMMAND "@TAGSNIP_GZIP@" -9nf "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${file}: ${status}")
    endif()
  endforeach()
]] tagsnip_deb_gzip_code @ONLY)
install(CODE "${tagsnip_deb_gzip_code}" COMPONENT deb EXCLUDE_FROM_ALL)

# The package made again with an Installed-Size that does not depend on the
# file system it was staged on.
find_program(TAGSNIP_DPKG_DEB dpkg-deb)
if(TAGSNIP_DPKG_DEB)
  set(CPACK_TAGSNIP_DPKG_DEB ${TAGSNIP_DPKG_DEB})
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_size.cmake)
endif()

include(CPack)
