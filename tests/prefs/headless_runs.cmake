# Headless runs for styles and object defaults, each in a private home:
# an edited object default is written at quit, "dumpclass" of a class that
# does not exist says so, and --saveas keeps a patcher's styles and its
# boxes' style names while writing no inherited value.
#
#   cmake -DKIVO=path/to/kivo -P headless_runs.cmake
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)

kivo_private_home(kivo-styles-home home_root work)
set(work "${home_root}/work")
kivo_headless_env(${home_root} env_cmd)
set(failures "")

file(WRITE "${work}/defs.txt" "kivo size;\ndefs jpatcher_locked_bgcolor 1. 0. 0. 1.;\ndefs dumpclass nosuchclass;\n")
execute_process(COMMAND ${env_cmd} ${KIVO} --nogui defs.txt --eval "kivo quit"
  WORKING_DIRECTORY ${work} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
set(saved "${home_root}/config/Morvane/Kivo 7/defaults.kivodefaults")
if(NOT rc EQUAL 0)
  string(APPEND failures "[defaults] exit status ${rc}\n${err}\n")
endif()
if(NOT err MATCHES "defaults dump: unknown class nosuchclass")
  string(APPEND failures "[dumpclass] standard error lacks the error:\n${err}\n")
endif()
if(NOT EXISTS "${saved}")
  string(APPEND failures "[defaults] no defaults.kivodefaults after quit\n")
else()
  file(READ "${saved}" text)
  if(NOT text MATCHES "\"jpatcher_locked_bgcolor\" : \\[ 1\\.0, 0\\.0, 0\\.0, 1\\.0 \\]")
    string(APPEND failures "[defaults] the entry is missing:\n${text}\n")
  endif()
  if(text MATCHES "editing_bgcolor")
    string(APPEND failures "[defaults] an unedited entry was written:\n${text}\n")
  endif()
endif()

file(WRITE "${work}/styled.kivopat" "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,400,300],
 \"styles\":[{\"name\":\"red\",\"default\":{\"bgcolor\":[1,0,0,1]},\"parentstyle\":\"blue\",\"multi\":0}],
 \"boxes\":[{\"box\":{\"kivoclass\":\"newobj\",\"text\":\"loadbang\",\"id\":\"obj-1\",\"style\":\"red\",\"numinlets\":1,\"numoutlets\":1,\"outlettype\":[\"bang\"],\"patching_rect\":[20,20,60,22]}},
  {\"box\":{\"kivoclass\":\"newobj\",\"text\":\"print x\",\"id\":\"obj-2\",\"fontname\":\"Arial\",\"fontsize\":12.0,\"numinlets\":1,\"numoutlets\":0,\"patching_rect\":[20,70,60,22]}}],
 \"lines\":[]}}\n")
execute_process(COMMAND ${env_cmd} ${KIVO} --nogui --saveas out.kivopat styled.kivopat
  WORKING_DIRECTORY ${work} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT EXISTS "${work}/out.kivopat")
  string(APPEND failures "[saveas] exit status ${rc}\n${err}\n")
else()
  file(READ "${work}/out.kivopat" text)
  foreach(want "\"styles\" : \\[" "\"name\" : \"red\"" "\"parentstyle\" : \"blue\"" "\"style\" : \"red\"")
    if(NOT text MATCHES "${want}")
      string(APPEND failures "[saveas] ${want} is missing:\n${text}\n")
    endif()
  endforeach()
  # The font the second box names is the one it inherits: not written.
  foreach(unwanted "\"fontname\"" "\"fontsize\"")
    if(text MATCHES "${unwanted}")
      string(APPEND failures "[saveas] an inherited ${unwanted} was written:\n${text}\n")
    endif()
  endforeach()
endif()

file(REMOVE_RECURSE "${home_root}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
