# Saves a patch, loads the saved file and saves it again: the two saved
# files must be identical, and the saved patch must load without an error
# that the original did not give.
#
#   cmake -DKIVO=path/to/kivo -DDIR=folder -DCASE=name -P resave.cmake
#
# The folder's patches are copied to a scratch folder (so that abstractions
# and bpatchers find their files), then name.kivopat is saved over itself
# ("kivo --nogui --saveas name.kivopat name.kivopat") twice and loaded once
# more. Every run must exit with status 0, and every line the last load
# prints on standard error must be one the first load printed too.
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)

kivo_private_home(kivo-resave-home home_root)
kivo_headless_env(${home_root} env_cmd)
set(run_dir "${home_root}/work")
file(MAKE_DIRECTORY "${run_dir}")
file(GLOB patches ${DIR}/*.kivopat)
file(COPY ${patches} DESTINATION "${run_dir}")

set(failures "")
set(file_1 "")
foreach(pass 1 2 3)
  if(pass EQUAL 3)
    set(args ${CASE}.kivopat)
  else()
    set(args --saveas ${CASE}.kivopat ${CASE}.kivopat)
  endif()
  execute_process(
    COMMAND ${env_cmd} ${KIVO} --nogui ${args}
    WORKING_DIRECTORY ${run_dir}
    OUTPUT_VARIABLE out_${pass} ERROR_VARIABLE err_${pass} RESULT_VARIABLE rc
    TIMEOUT 30)
  if(NOT rc STREQUAL "0")
    string(APPEND failures "run ${pass}: exit status ${rc}, want 0\n${err_${pass}}\n")
  endif()
  file(READ "${run_dir}/${CASE}.kivopat" saved_${pass})
endforeach()
file(REMOVE_RECURSE "${home_root}")

if(NOT saved_1 STREQUAL saved_2)
  string(APPEND failures "the second save differs from the first\nfirst:\n${saved_1}\nsecond:\n${saved_2}\n")
endif()

# Square brackets and semicolons would change how a list splits.
foreach(pass 1 3)
  string(REPLACE "[" "<LB>" safe "${err_${pass}}")
  string(REPLACE "]" "<RB>" safe "${safe}")
  string(REPLACE ";" "<SC>" safe "${safe}")
  string(REPLACE "\n" ";" lines_${pass} "${safe}")
endforeach()
foreach(line ${lines_3})
  list(FIND lines_1 "${line}" at)
  if(at LESS 0)
    string(APPEND failures "the saved patch gives an error the original does not: ${line}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "[${CASE}] ${failures}")
endif()
