# Installs the build into STAGE (as DESTDIR, prefix /usr) and checks that exactly the launcher, its
# desktop entry, its AppStream metadata and its three icons arrive, and that AppStream finds them
# consistent (the metadata's launchable, the entry, the icon).
# cmake -D BUILD_DIR=... -D STAGE=... -D IDENTIFIER=... -D EXECUTABLE=... -D APPSTREAMCLI=... -P install_test.cmake
foreach(name IN ITEMS BUILD_DIR STAGE IDENTIFIER EXECUTABLE APPSTREAMCLI)
  if(NOT ${name})
    message(FATAL_ERROR "install_test.cmake needs -D ${name}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
set(ENV{DESTDIR} ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(expected
    usr/bin/${EXECUTABLE}
    usr/share/applications/${IDENTIFIER}.desktop
    usr/share/metainfo/${IDENTIFIER}.metainfo.xml
    usr/share/icons/hicolor/32x32/apps/${IDENTIFIER}.png
    usr/share/icons/hicolor/128x128/apps/${IDENTIFIER}.png
    usr/share/icons/hicolor/scalable/apps/${IDENTIFIER}.svg)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
set(missing ${expected})
list(REMOVE_ITEM missing ${installed})
set(unexpected ${installed})
list(REMOVE_ITEM unexpected ${expected})
if(missing OR unexpected)
  message(FATAL_ERROR "installed files differ\n  missing: ${missing}\n  not expected: ${unexpected}")
endif()

execute_process(COMMAND test -x ${STAGE}/usr/bin/${EXECUTABLE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "usr/bin/${EXECUTABLE} is not executable")
endif()

execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net --explain ${STAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate-tree found faults in the installed tree")
endif()
