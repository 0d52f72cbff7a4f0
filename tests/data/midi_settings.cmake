# A MIDI port's settings outlive the run that made them:
#
#   cmake -DKIVO=path/to/kivo -DDATA_DIR=tests/data -P midi_settings.cmake
#
# With a private home, "kivo midi portabbrev innum loopback 3" gives the
# loopback input port the letter "c" (and "portoffset" the channel offset
# 16); the driver's settings file midi@loopback.txt, written at quit, must
# hold those lines, and the next run's [notein c] must hear what
# [noteout loopback 1] sends on channel 1 of that port. Were "c" not found,
# [notein c] would listen to every port and report the absolute channel 17.
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)

kivo_private_home(kivo-midi-settings-home home_root work)
set(work "${home_root}/work")
kivo_headless_env(${home_root} env_cmd)
set(failures "")

kivo_run_headless(${work} "${env_cmd}" ignored --eval "kivo midi portabbrev innum loopback 3" --eval "kivo midi portoffset innum loopback 16")
file(GLOB_RECURSE settings "${home_root}/config/*/midi@loopback.txt")
if(NOT settings)
  string(APPEND failures "no midi@loopback.txt in the preferences folder\n")
else()
  file(READ "${settings}" text)
  if(NOT text MATCHES "(^|\n)#SM portabbrev innum loopback 3;\n#SM portoffset innum loopback 16;\n")
    string(APPEND failures "midi@loopback.txt holds:\n${text}\n")
  endif()
endif()

file(READ ${DATA_DIR}/midi_loopback.kivopat patch)
string(REPLACE "notein loopback" "notein c" patch "${patch}")
file(WRITE ${work}/by_letter.kivopat "${patch}")
kivo_run_headless(${work} "${env_cmd}" out by_letter.kivopat)
if(NOT out MATCHES "\nchan: 1\nvel: 100\npitch: 60\n")
  string(APPEND failures "[notein c] heard:\n${out}\n")
endif()

file(REMOVE_RECURSE "${home_root}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
