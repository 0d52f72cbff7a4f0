# What a user reads before running Kivo and what installing it leaves:
# `kivo --help` names every option and every exit status, `kivo --version`
# prints the version, and `cmake --install` puts a working `kivo` in bin
# with a desktop entry and an icon.
#
#   cmake -DKIVO=path/to/kivo -DBUILD_DIR=build/tree -DVERSION=x.y -P help_install.cmake
set(failures "")

execute_process(COMMAND ${KIVO} --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT rc EQUAL 0)
  string(APPEND failures "--help ended with ${rc}: ${err}\n")
endif()
foreach(want "--nogui" "--eval TEXT" "--timeout SECONDS" "--saveas FILE" "--help" "--version" "Exit status"
             "\n  0  " "\n  1  " "\n  2  " "\n  3  ")
  string(FIND "${out}" "${want}" at)
  if(at EQUAL -1)
    string(APPEND failures "--help does not mention \"${want}\":\n${out}\n")
  endif()
endforeach()

execute_process(COMMAND ${KIVO} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out TIMEOUT 30)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "kivo ${VERSION}\n")
  string(APPEND failures "--version ended with ${rc} and printed \"${out}\"\n")
endif()

# Installing into a scratch folder.
string(RANDOM LENGTH 10 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 suffix)
set(dest "${BUILD_DIR}/install-check-${suffix}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${dest} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc EQUAL 0)
  string(APPEND failures "cmake --install ended with ${rc}: ${err}\n")
endif()
foreach(f usr/share/applications/kivo.desktop usr/share/icons/hicolor/scalable/apps/kivo.svg
          usr/lib/kivo/interfaces/kivointerface.json)
  if(NOT EXISTS "${dest}/${f}")
    string(APPEND failures "not installed: ${f}\n")
  endif()
endforeach()
file(READ "${CMAKE_CURRENT_LIST_DIR}/../../app/linux/kivo.desktop" entry)
foreach(want "Exec=kivo" "Icon=kivo" "Type=Application")
  string(FIND "${entry}" "${want}" at)
  if(at EQUAL -1)
    string(APPEND failures "the desktop entry lacks ${want}\n")
  endif()
endforeach()
# The installed program runs from bin, with the build tree out of its way.
execute_process(COMMAND ${dest}/usr/bin/kivo --version RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "kivo ${VERSION}\n")
  string(APPEND failures "the installed kivo --version ended with ${rc}: ${out}${err}\n")
endif()
file(REMOVE_RECURSE "${dest}")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
