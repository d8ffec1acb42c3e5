# The Debian package of the launcher, made by CPack from the install rules (packaging/): the
# launcher, its desktop entry, its AppStream metadata and its icons below /usr. Only `cpack` (make
# package) makes it, in build/packages/ (-B: its working files too); the build does not.
#   cpack --config build/CPackConfig.cmake -B build/packages
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${ZELVO_PRODUCT_PACKAGE}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${ZELVO_PRODUCT_AUTHORS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${ZELVO_PRODUCT_DESCRIPTION}")
# The long description in lines of at most 79 characters, as Debian's control files keep them.
string(REPLACE " " ";" words "${ZELVO_PRODUCT_ABOUT}")
set(line "")
set(CPACK_PACKAGE_DESCRIPTION "")
foreach(word IN LISTS words)
  string(LENGTH "${line} ${word}" length)
  if(line STREQUAL "")
    set(line "${word}")
  elseif(length GREATER 79)
    string(APPEND CPACK_PACKAGE_DESCRIPTION "${line}\n")
    set(line "${word}")
  else()
    string(APPEND line " ${word}")
  endif()
endforeach()
string(APPEND CPACK_PACKAGE_DESCRIPTION "${line}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# The installed program without its debug information.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELVO_PRODUCT_AUTHORS}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries' packages (GTK, WebKitGTK, curl, ...), found by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
