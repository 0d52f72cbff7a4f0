# The application with a display: started under a virtual X server, told
# "kivo quit", it asks every window and exits with status 0.
#
#   cmake -DKIVO=path/to/kivo -P gui_quit.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)

find_program(XVFB_RUN xvfb-run)
if(NOT XVFB_RUN)
  message(FATAL_ERROR "xvfb-run is missing (scripts/setup installs it)")
endif()

kivo_private_home(kivo-guiquit-home home_root)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=WAYLAND_DISPLAY
    HOME=${home_root}/home XDG_CONFIG_HOME=${home_root}/config XDG_DATA_HOME=${home_root}/data
    XDG_CACHE_HOME=${home_root}/cache TMPDIR=${home_root}/tmp
    ${XVFB_RUN} -a -s "-screen 0 1440x900x24" ${KIVO} --eval "kivo quit" --timeout 60
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 120)
file(REMOVE_RECURSE ${home_root})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kivo --eval 'kivo quit' under Xvfb ended with ${rc}\n${out}\n${err}")
endif()
