# Long texts survive loading and saving:
#
#   cmake -DKIVO=path/to/kivo -DDATA_DIR=tests/data -DPYTHON=python3 -P long_text.cmake
#
# long_text_check.py writes an old text patcher whose message box holds
# 20,000 atoms (cabled to a print box) and a patch whose object box holds a
# word of 40,000 characters, runs "kivo --nogui --saveas" on each (the
# saved patch twice), and checks what was printed and saved.
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)

kivo_private_home(kivo-long-text-home home_root work)
set(work "${home_root}/work")
kivo_headless_env(${home_root} env_cmd)
execute_process(
  COMMAND ${env_cmd} ${PYTHON} ${DATA_DIR}/long_text_check.py ${KIVO} ${work}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
  TIMEOUT 110)
file(REMOVE_RECURSE "${home_root}")
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "long texts: ${rc}\n${out}\n${err}")
endif()
