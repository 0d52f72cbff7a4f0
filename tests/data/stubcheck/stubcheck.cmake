# A third party's external in a patch, linked with the stub only:
#
#   cmake -DKIVO=bin/kivo -DEXTERNAL=stubcheck.kvo -DPATCH=stubcheck.kivopat -P stubcheck.cmake
#
# First with kivo as built (its lib/ holds libkivoapi.so.1): the box's calls
# reach kivo through the stub, error() is kivo's and not the C library's,
# and kivo exits 0. Then with a copy of kivo's folder that has no lib/: the
# box fails to load and the rest of the patch runs.
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../../support/headless_run.cmake)

kivo_private_home(kivo-stubcheck-home root work app)
kivo_headless_env(${root} env_cmd)
file(COPY ${PATCH} ${EXTERNAL} DESTINATION ${root}/work)
set(failures "")

function(expect what text pattern)
  if(NOT text MATCHES "${pattern}")
    set(failures "${failures}${what}: no match for '${pattern}' in:\n${text}\n" PARENT_SCOPE)
  endif()
endfunction()
function(expect_not what text pattern)
  if(text MATCHES "${pattern}")
    set(failures "${failures}${what}: unwanted '${pattern}' in:\n${text}\n" PARENT_SCOPE)
  endif()
endfunction()

execute_process(COMMAND ${env_cmd} ${KIVO} --nogui stubcheck.kivopat
  WORKING_DIRECTORY ${root}/work
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 30)
if(NOT rc STREQUAL "0")
  string(APPEND failures "with the stub: exit status ${rc}, want 0\n")
endif()
expect("with the stub, stderr" "${err}" "stubcheck: via stub")
expect("with the stub, stderr" "${err}" "qtimage_open: unsupported in this version")
expect_not("with the stub, stderr" "${err}" "rescopy|unable to load|called before kivo")
expect("with the stub, stdout" "${out}" "stubcheck: rescopy -1, getbytes16 ok")
expect("with the stub, stdout" "${out}" "alive: bang")

# kivo's folder without lib/ (nor a system-wide stub, which a test machine
# has not got).
get_filename_component(bin ${KIVO} DIRECTORY)
file(GLOB entries ${bin}/*)
foreach(entry ${entries})
  get_filename_component(name ${entry} NAME)
  if(NOT name STREQUAL "lib")
    file(COPY ${entry} DESTINATION ${root}/app)
  endif()
endforeach()
if(NOT EXISTS /usr/local/lib/kivo/libkivoapi.so.1)
  execute_process(COMMAND ${env_cmd} ${root}/app/kivo --nogui stubcheck.kivopat
    WORKING_DIRECTORY ${root}/work
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 30)
  if(NOT rc STREQUAL "0")
    string(APPEND failures "without a stub: exit status ${rc}, want 0\n")
  endif()
  expect("without a stub, stderr" "${err}" "stubcheck: unable to load object bundle executable")
  expect_not("without a stub, stderr" "${err}" "via stub")
  expect("without a stub, stdout" "${out}" "alive: bang")
endif()

file(REMOVE_RECURSE ${root})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
