# A patcher's snapshot list end to end, with the "paramtest" box:
#
#   cmake -DKIVO=path/to/kivo -DDATA_DIR=tests/data -DPYTHON=python3 -P snapshots.cmake
#
# In a scratch copy, snapgain_open.txt opens snapgain.kivopat as p; then
# snapgain.txt sets gain to 64, takes a snapshot, sets gain to 10, restores
# snapshot 0 (gain is 64 again) and saves p. The steps are a document of
# their own because a patcher that message text opens gets its load pass
# (its parameters join the hub there) only when that document ends; a
# document must begin with a "kivo" message, so the steps begin with a
# harmless one. Opening the saved patch restores its current
# snapshot at load, so the last value printed is 64 again. The saved list
# (snapshots_check.py) has one entry whose payload holds gain 64, and the
# entry's ".kivosnap" file exists.
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../../support/headless_run.cmake)

kivo_private_home(kivo-snapshots-home home_root work)
set(work "${home_root}/work")
kivo_headless_env(${home_root} env_cmd)
set(failures "")
foreach(f snapgain_open.txt snapgain.txt snapgain.kivopat)
  file(COPY ${DATA_DIR}/snapshots/${f} DESTINATION "${work}")
endforeach()

function(last_gain text out_var)
  string(REGEX MATCHALL "gain: [-0-9.]+" all "${text}")
  list(LENGTH all n)
  if(n EQUAL 0)
    set(${out_var} "" PARENT_SCOPE)
  else()
    list(GET all -1 last)
    set(${out_var} "${last}" PARENT_SCOPE)
  endif()
endfunction()

kivo_run_headless(${work} "${env_cmd}" out snapgain_open.txt snapgain.txt)
string(REGEX MATCHALL "gain: [-0-9.]+" seen "${out}")
if(NOT seen STREQUAL "gain: 64.000000;gain: 10.000000;gain: 64.000000")
  string(APPEND failures "the first run printed:\n${out}\nwant gain 64, 10 and 64 again\n")
endif()

kivo_run_headless(${work} "${env_cmd}" out snapgain.kivopat)
last_gain("${out}" last)
if(NOT last STREQUAL "gain: 64.000000")
  string(APPEND failures "reloading printed:\n${out}\nwant gain: 64.000000 last\n")
endif()

execute_process(
  COMMAND ${PYTHON} ${DATA_DIR}/snapshots/snapshots_check.py ${work}/snapgain.kivopat ${home_root}
  OUTPUT_VARIABLE check_out ERROR_VARIABLE check_err RESULT_VARIABLE check_rc)
if(NOT check_rc STREQUAL "0")
  string(APPEND failures "${check_out}${check_err}")
endif()

file(REMOVE_RECURSE "${home_root}")
if(failures)
  message(FATAL_ERROR "[snapshots] ${failures}")
endif()
