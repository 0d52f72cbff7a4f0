# A project opened from the command line:
#
#   cmake -DKIVO=path/to/kivo -DDATA_DIR=tests/data -P project_song.cmake
#
# runs "kivo --nogui w/Song/Song.kivoproj" on a copy of projects/w. The
# project's top-level patcher (patchers/main.kivopat: loadbang -> greet)
# finds greet.kivopat through the project's search path, whose stored
# absolute path is dead, so only its path relative to the project folder
# (../shared) finds it; then the project's openactions.txt runs
# "kivo test2floats 1.5 2.5". The run must exit 0 with nothing on standard
# error.
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)

kivo_private_home(kivo-project-home home_root work)
set(work "${home_root}/work")
kivo_headless_env(${home_root} env_cmd)
file(COPY ${DATA_DIR}/projects/w DESTINATION "${work}")
set(failures "")

kivo_run_headless(${work} "${env_cmd}" out w/Song/Song.kivoproj)
foreach(want "greet: bang" "f1=1.500000, f2=2.500000")
  string(FIND "${out}" "${want}" at)
  if(at LESS 0)
    string(APPEND failures "w/Song/Song.kivoproj: \"${want}\" not printed:\n${out}\n")
  endif()
endforeach()

file(REMOVE_RECURSE "${home_root}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
