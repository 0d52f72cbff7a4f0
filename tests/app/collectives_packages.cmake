# Collectives and packages as the command line meets them: a ".kvf" whose
# main patcher uses an abstraction inside it, damaged collectives, the
# packages' init folders, the enable list, version and duplicate-style
# warnings, and ".kivopack" archives installed (and refused).
#
#   cmake -DKIVO=path/to/kivo -DFIXTURES=make_package_fixtures.py -P collectives_packages.cmake
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)

set(failures "")
kivo_private_home(kivo-packages-home root work)
set(work "${root}/work")
execute_process(COMMAND python3 ${FIXTURES} ${work} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fixtures: status ${rc}")
endif()

function(run out_var)
  kivo_headless_env(${root} env_cmd)
  execute_process(COMMAND ${env_cmd} ${KIVO} --nogui ${ARGN} WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect what text regex)
  if(NOT text MATCHES "${regex}")
    set(failures "${failures}\n[${what}] no match for ${regex} in:\n${text}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_not what text regex)
  if(text MATCHES "${regex}")
    set(failures "${failures}\n[${what}] unexpected ${regex} in:\n${text}" PARENT_SCOPE)
  endif()
endfunction()

run(out song.kvf)
expect(song "${out}" "greet: bang")
string(REGEX MATCHALL "greet: bang" hits "${out}")
list(LENGTH hits n)
if(NOT n EQUAL 1)
  set(failures "${failures}\n[song] greet: bang ${n} times")
endif()
run(out zero.kvf past.kvf)
expect(damaged "${out}" "zero\\.kvf: error -?[0-9]+ making directory")
expect(damaged "${out}" "past\\.kvf: error -?[0-9]+ making directory")

run(out)
expect(init "${out}" "fooinit: bang")
expect(old "${out}" "Could not load package 'Old', your version of Kivo is outdated\\. Kivo 9\\.0\\.0 or higher required\\.")
expect(styles "${out}" "multiple styles files named 'a', only the first one will be used")

set(prefs "${root}/config/Morvane/Kivo 7")
file(MAKE_DIRECTORY "${prefs}")
file(WRITE "${prefs}/kivopackages.json" "{\"Foo\":{\"enable\":0}}")
run(out)
expect_not(disabled "${out}" "fooinit")

run(out Bar.kivopack Evil.kivopack)
set(users "${root}/data/Morvane/Kivo 7/Packages")
if(NOT EXISTS "${users}/Bar/package-info.json")
  set(failures "${failures}\n[install] no ${users}/Bar")
endif()
expect_not(install "${out}" "barinit")
file(READ "${prefs}/kivopackages.json" list)
expect(install "${list}" "\"Bar\"[ \t\n]*:[ \t\n]*{[ \t\n]*\"domain\"[ \t\n]*:[ \t\n]*4")
expect(evil "${out}" "unsafe entry '\\.\\./x'")
if(EXISTS "${users}/x" OR EXISTS "${users}/Evil" OR EXISTS "${root}/data/Morvane/Kivo 7/x")
  set(failures "${failures}\n[evil] something was unpacked")
endif()
run(out)
expect(next_start "${out}" "barinit: bang")

file(REMOVE_RECURSE "${root}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
