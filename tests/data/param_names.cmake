# Three "paramtest" boxes in parameter mode, all named gain, saved with
# --saveas get the unique names gain, gain[1] and gain[2], and saving the
# saved file again keeps its "parameters" and "valueof" settings:
#
#   cmake -DKIVO=path/to/kivo -DDATA_DIR=tests/data -DPYTHON=python3 -P param_names.cmake
#
# The comparison (param_names_check.py) reads the files as JSON, so the
# order in which keys are written does not matter.
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)

kivo_private_home(kivo-param-names-home home_root work)
set(work "${home_root}/work")
kivo_headless_env(${home_root} env_cmd)
set(failures "")

file(COPY ${DATA_DIR}/params/param_names.kivopat DESTINATION ${work})
foreach(pass 1 2)
  if(pass EQUAL 1)
    set(source param_names.kivopat)
  else()
    set(source saved1.kivopat)
  endif()
  execute_process(
    COMMAND ${env_cmd} ${KIVO} --nogui --saveas saved${pass}.kivopat ${source}
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
    TIMEOUT 30)
  if(NOT rc STREQUAL "0")
    string(APPEND failures "save ${pass}: exit status ${rc}, want 0\n${err}\n")
  endif()
  if(NOT err STREQUAL "")
    string(APPEND failures "save ${pass} printed errors:\n${err}\n")
  endif()
endforeach()

if(NOT failures)
  execute_process(
    COMMAND ${PYTHON} ${DATA_DIR}/param_names_check.py ${work}/saved1.kivopat ${work}/saved2.kivopat
    OUTPUT_VARIABLE check_out ERROR_VARIABLE check_err RESULT_VARIABLE check_rc)
  if(NOT check_rc STREQUAL "0")
    string(APPEND failures "${check_out}${check_err}")
  endif()
endif()
file(REMOVE_RECURSE "${home_root}")

if(failures)
  message(FATAL_ERROR "[param_names] ${failures}")
endif()
