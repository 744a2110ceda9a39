# Run by CPack after it has made the Debian package (CPACK_POST_BUILD_SCRIPTS):
# its Installed-Size counts each folder as the file system that staged it
# sizes a folder (4 KiB on ext4, a few bytes on a tmpfs), so the same
# sources gave other packages on other file systems. The package is made
# again with dpkg-deb, the size counted as dpkg-gencontrol counts it: each
# file's size in KiB rounded up, 1 for each folder or link. Its times are
# SOURCE_DATE_EPOCH's where that is set, as CPack's were.
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(root ${deb}.root)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND ${CPACK_TAGSNIP_DPKG_DEB} -R ${deb} ${root} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true ${root}/*)
  set(size 0)
  foreach(entry ${entries})
    if(entry MATCHES "^${root}/DEBIAN(/|$)")
      continue()
    elseif(IS_SYMLINK ${entry} OR IS_DIRECTORY ${entry})
      math(EXPR size "${size} + 1")
    else()
      file(SIZE ${entry} bytes)
      math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(READ ${root}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control "${control}")
  file(WRITE ${root}/DEBIAN/control "${control}")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND touch -h -d @$ENV{SOURCE_DATE_EPOCH} ${root}/DEBIAN/control COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(CHMOD ${root}/DEBIAN DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND ${CPACK_TAGSNIP_DPKG_DEB} --root-owner-group -Zgzip -b ${root} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${root})
  message(STATUS "Installed-Size: ${size} (KiB) in ${deb}")
endforeach()
