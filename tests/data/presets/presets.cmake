# The preset box end to end, with the "paramtest" box:
#
#   cmake -DKIVO=path/to/kivo -DDATA_DIR=tests/data -DPYTHON=python3 -P presets.cmake
#
# In a scratch copy, store_open.txt opens presetgain.kivopat as p; then
# store.txt sets gain to 64 and stores slot 1, sets gain to 10 and stores
# slot 3, recalls slot 1 (gain is 64 again), writes slot 3 alone to
# three.kivopresets and saves p (the steps are a document of their own, as
# in the snapshot test, so that p's load pass has run). Reopening the
# saved patch and recalling slot 1 prints gain 64: the box ids saved in
# "preset_data" became objects again. presets_check.py reads both files.
# legacy.pat, an old text patcher whose "#N vpreset" and "#X append" lines
# hold slot 1, recalls it at load through [loadbang] and [t 1].
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../../support/headless_run.cmake)

kivo_private_home(kivo-presets-home home_root work)
set(work "${home_root}/work")
kivo_headless_env(${home_root} env_cmd)
set(failures "")
foreach(f presetgain.kivopat store_open.txt store.txt recall_open.txt recall.txt legacy.pat)
  file(COPY ${DATA_DIR}/presets/${f} DESTINATION "${work}")
endforeach()

kivo_run_headless(${work} "${env_cmd}" out store_open.txt store.txt)
string(REGEX MATCHALL "gain: [-0-9.]+" seen "${out}")
if(NOT seen STREQUAL "gain: 64.000000;gain: 10.000000;gain: 64.000000")
  string(APPEND failures "the storing run printed:\n${out}\nwant gain 64, 10 and 64 again\n")
endif()

kivo_run_headless(${work} "${env_cmd}" out recall_open.txt recall.txt)
string(REGEX MATCHALL "gain: [-0-9.]+" seen "${out}")
if(NOT seen STREQUAL "gain: 64.000000")
  string(APPEND failures "recalling after reloading printed:\n${out}\nwant gain: 64.000000 alone\n")
endif()

if(NOT failures)
  execute_process(
    COMMAND ${PYTHON} ${DATA_DIR}/presets/presets_check.py ${work}/presetgain.kivopat ${work}/three.kivopresets
    OUTPUT_VARIABLE check_out ERROR_VARIABLE check_err RESULT_VARIABLE check_rc)
  if(NOT check_rc STREQUAL "0")
    string(APPEND failures "${check_out}${check_err}")
  endif()
endif()

kivo_run_headless(${work} "${env_cmd}" out legacy.pat)
string(REGEX MATCHALL "gain: [-0-9.]+" seen "${out}")
if(NOT seen STREQUAL "gain: 64.000000")
  string(APPEND failures "the legacy patcher printed:\n${out}\nwant gain: 64.000000\n")
endif()

file(REMOVE_RECURSE "${home_root}")
if(failures)
  message(FATAL_ERROR "[presets] ${failures}")
endif()
