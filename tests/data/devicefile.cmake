# Device files made and opened headless:
#
#   cmake -DKIVO=path/to/kivo -DDATA_DIR=tests/data -P devicefile.cmake
#
# - "kivo makeakvd audio D/x.kivopat" writes D/x.akvd: the "ampf" chunk of
#   kind aaaa first, 20 bytes more than the patcher;
# - "kivo --nogui D/x.akvd" and "kivo openakvd D/x.akvd" run the device
#   (loadbang -> print) once;
# - hand-made damaged devices (an "ampf" of 2 bytes, a cut-off "ptch",
#   "ptch" before "ampf", a 4 GiB "ptch" size) load nothing, say why and
#   exit 1;
# - a device saved by a newer major version warns in five lines, then runs.
# Every other run must exit 0 with nothing on standard error (under the
# sanitizers, that is also the check that nothing was read out of bounds).
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)
cmake_policy(SET CMP0054 NEW)

kivo_private_home(kivo-device-home home_root work work/D)
set(work "${home_root}/work")
kivo_headless_env(${home_root} env_cmd)
file(COPY ${DATA_DIR}/print.kivopat DESTINATION "${work}/D")
file(RENAME "${work}/D/print.kivopat" "${work}/D/x.kivopat")
set(failures "")

function(count_lines text line out_var)
  string(REPLACE "\n" ";" lines "${text}")
  set(n 0)
  foreach(l ${lines})
    if(l STREQUAL line)
      math(EXPR n "${n} + 1")
    endif()
  endforeach()
  set(${out_var} ${n} PARENT_SCOPE)
endfunction()

# Writing.
file(WRITE "${work}/make.txt" "kivo makeakvd audio D/x.kivopat;\n")
kivo_run_headless(${work} "${env_cmd}" out make.txt)
file(SIZE "${work}/D/x.kivopat" patcher_size)
if(NOT EXISTS "${work}/D/x.akvd")
  string(APPEND failures "makeakvd wrote no D/x.akvd\n${out}\n")
else()
  file(SIZE "${work}/D/x.akvd" device_size)
  math(EXPR want "${patcher_size} + 20")
  if(NOT device_size EQUAL want)
    string(APPEND failures "D/x.akvd has ${device_size} bytes, want ${want}\n")
  endif()
  file(READ "${work}/D/x.akvd" head LIMIT 12 HEX)
  if(NOT head STREQUAL "616d70660400000061616161")
    string(APPEND failures "D/x.akvd begins ${head}\n")
  endif()
endif()

# Opening, through the document route and through "openakvd".
kivo_run_headless(${work} "${env_cmd}" out D/x.akvd)
count_lines("${out}" "print: bang" n)
if(NOT n EQUAL 1)
  string(APPEND failures "kivo --nogui D/x.akvd printed \"print: bang\" ${n} times:\n${out}\n")
endif()
file(WRITE "${work}/open.txt" "kivo openakvd D/x.akvd;\n")
kivo_run_headless(${work} "${env_cmd}" out open.txt)
count_lines("${out}" "print: bang" n)
if(NOT n EQUAL 1)
  string(APPEND failures "openakvd printed \"print: bang\" ${n} times:\n${out}\n")
endif()

# Damaged devices, cut and pasted from the good one: its first 12 bytes are
# the "ampf" chunk, the rest the "ptch" chunk.
execute_process(
  COMMAND sh -c [[
    head -c 12 x.akvd > ampf.part && tail -c +13 x.akvd > ptch.part &&
    { printf 'ampf\002\000\000\000aa'; cat ptch.part; } > bad_ampf2.akvd &&
    head -c $(( $(wc -c < x.akvd) - 7 )) x.akvd > bad_cut.akvd &&
    cat ptch.part ampf.part > bad_order.akvd &&
    { cat ampf.part; printf 'ptch\377\377\377\377'; tail -c +21 x.akvd; } > bad_huge.akvd &&
    rm ampf.part ptch.part]]
  WORKING_DIRECTORY "${work}/D"
  RESULT_VARIABLE rc)
if(NOT rc STREQUAL "0")
  string(APPEND failures "could not make the damaged devices\n")
endif()
# Each is named on the command line, so each fails the run, saying why.
foreach(bad bad_ampf2 bad_cut bad_order bad_huge)
  execute_process(
    COMMAND ${env_cmd} ${KIVO} --nogui D/${bad}.akvd
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
    TIMEOUT 30)
  if(out MATCHES "print: bang")
    string(APPEND failures "D/${bad}.akvd ran:\n${out}\n")
  endif()
  if(NOT rc STREQUAL "1" OR NOT err MATCHES "${bad}\\.akvd: can't open: damaged device file")
    string(APPEND failures "kivo --nogui D/${bad}.akvd: exit status ${rc}, want 1 and the reason:\n${err}\n")
  endif()
endforeach()

# A device from a newer major version.
file(READ "${work}/D/x.kivopat" patcher)
string(REPLACE "\"fileversion\": 1," "\"fileversion\": 1, \"appversion\": { \"major\": 99, \"minor\": 0, \"revision\": 0 },"
       newer "${patcher}")
file(WRITE "${work}/D/v.kivopat" "${newer}")
file(WRITE "${work}/makev.txt" "kivo makeakvd i D/v.kivopat;\n")
kivo_run_headless(${work} "${env_cmd}" out makev.txt)
kivo_run_headless(${work} "${env_cmd}" out D/v.akvd)
string(FIND "${out}" "You are opening a patcher or device created with Kivo 99 in an older\nversion of the software (" warn)
string(FIND "${out}" "may not be backward-compatible. The newest version of the software\n" fourth)
string(FIND "${out}" "print: bang" ran)
if(warn LESS 0 OR fourth LESS warn OR ran LESS fourth)
  string(APPEND failures "D/v.akvd: no warning before the run:\n${out}\n")
endif()

file(REMOVE_RECURSE "${home_root}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
