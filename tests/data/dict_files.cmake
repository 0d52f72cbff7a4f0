# A dictionary written to a file by a patch reads back, elsewhere and in
# Kivo:
#
#   cmake -DKIVO=path/to/kivo -DDATA_DIR=tests/data -DPYTHON=python3 -P dict_files.cmake
#
# In a scratch folder, dict/dict_write.kivopat sets x to 1 in [dict t],
# prints "get x" and writes OUT.json, then (its copy) OUT.yaml. Python's
# json and yaml modules must read {'x': 1} from them, and
# dict/dict_read.kivopat must read each file back into another dict and
# print x from it. Nothing may be written beside the patches' sources.
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)

kivo_private_home(kivo-dict-files-home home_root work)
set(work "${home_root}/work")
kivo_headless_env(${home_root} env_cmd)
set(failures "")

function(run_kivo patch want_line)
  execute_process(
    COMMAND ${env_cmd} ${KIVO} --nogui ${patch}
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
    TIMEOUT 30)
  if(NOT rc STREQUAL "0")
    set(failures "${failures}${patch}: exit status ${rc}\n${err}\n" PARENT_SCOPE)
  elseif(NOT out MATCHES "\n${want_line}\n" OR NOT err STREQUAL "")
    set(failures "${failures}${patch}: want \"${want_line}\" and no errors, got:\n${out}${err}\n" PARENT_SCOPE)
  endif()
endfunction()

foreach(format json yaml)
  file(READ ${DATA_DIR}/dict/dict_write.kivopat text)
  string(REPLACE "OUT.json" "OUT.${format}" text "${text}")
  file(WRITE ${work}/write_${format}.kivopat "${text}")
  file(READ ${DATA_DIR}/dict/dict_read.kivopat text)
  string(REPLACE "OUT.json" "OUT.${format}" text "${text}")
  file(WRITE ${work}/read_${format}.kivopat "${text}")

  run_kivo(write_${format}.kivopat "d: x 1")
  if(NOT EXISTS ${work}/OUT.${format})
    string(APPEND failures "OUT.${format} was not written\n")
    continue()
  endif()
  if(format STREQUAL "json")
    set(reader "import json,sys; print(json.load(open(sys.argv[1])))")
  else()
    set(reader "import yaml,sys; print(yaml.safe_load(open(sys.argv[1])))")
  endif()
  execute_process(
    COMMAND ${PYTHON} -c "${reader}" ${work}/OUT.${format}
    OUTPUT_VARIABLE py_out ERROR_VARIABLE py_err RESULT_VARIABLE py_rc)
  if(NOT py_rc STREQUAL "0" OR NOT py_out STREQUAL "{'x': 1}\n")
    string(APPEND failures "Python reads OUT.${format} as: ${py_out}${py_err}\n")
  endif()
  run_kivo(read_${format}.kivopat "r: x 1")
endforeach()

# Only the patches and the two files: no temporary file is left behind.
file(GLOB left RELATIVE "${work}" "${work}/*")
list(SORT left)
if(NOT left STREQUAL "OUT.json;OUT.yaml;read_json.kivopat;read_yaml.kivopat;write_json.kivopat;write_yaml.kivopat")
  string(APPEND failures "the folder holds ${left}\n")
endif()
file(GLOB stray ${DATA_DIR}/OUT.* ${DATA_DIR}/dict/OUT.*)
if(stray)
  string(APPEND failures "files were written beside the sources: ${stray}\n")
endif()

file(REMOVE_RECURSE "${home_root}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
