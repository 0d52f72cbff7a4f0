# The preference files of headless runs: the preferences file written at
# quit, a seeded file read and written back, an unreadable file set aside,
# the choice of language and the history left alone when unused.
#
#   cmake -DKIVO=path/to/kivo -P prefs_files.cmake
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)

set(failures "")

# run(HOME_ROOT OUT_VAR ERR_VAR ARGS...): one run in the given home, with
# the shared data folder inside it.
function(run root out_var err_var)
  kivo_headless_env(${root} env_cmd)
  execute_process(COMMAND ${env_cmd} XDG_DATA_DIRS=${root}/share ${KIVO} --nogui ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    set(failures "${failures}\nrun ${ARGN}: status ${rc}\n${err}" PARENT_SCOPE)
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

function(expect_match what text regex)
  if(NOT text MATCHES "${regex}")
    set(failures "${failures}\n[${what}] no match for ${regex} in:\n${text}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_no_match what text regex)
  if(text MATCHES "${regex}")
    set(failures "${failures}\n[${what}] unexpected ${regex} in:\n${text}" PARENT_SCOPE)
  endif()
endfunction()

# ---- a fresh home: the defaults are written at quit
kivo_private_home(kivo-prefs-home root share)
set(prefs "${root}/config/Morvane/Kivo 7")
run(${root} out err --eval "kivo quit")
file(READ "${prefs}/kivopreferences.kivopref" text)
# Keys come in no fixed order: a value ends at a comma, a line end or the
# closing brace.
foreach(pair "\"export_dpi\" : 72" "\"wiggletime\" : 350" "\"setpollthrottle\" : 20"
             "\"setslop\" : 25\\.0" "\"crashrecovery\" : \"Ask\"")
  if(NOT text MATCHES "${pair}[,\r\n\t }]")
    set(failures "${failures}\n[defaults] ${pair} missing in:\n${text}")
  endif()
endforeach()
# A run that never typed into an object box leaves no history.
if(EXISTS "${prefs}/userhistory.kivopref")
  set(failures "${failures}\n[history] written by a run that never used it")
endif()

# ---- a second run that changes nothing writes the same bytes, and (seen
# through strace, when it is installed) replaces no settings file: a quit
# does not wait for the disk to rewrite what it already holds
file(READ "${prefs}/kivopreferences.kivopref" first)
find_program(STRACE strace)
if(STRACE)
  kivo_headless_env(${root} env_cmd)
  execute_process(COMMAND ${env_cmd} XDG_DATA_DIRS=${root}/share
      ${STRACE} -f -qq -e trace=rename,renameat,renameat2 -o ${root}/renames.txt ${KIVO} --nogui --eval "kivo quit"
    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc TIMEOUT 60)
  file(STRINGS ${root}/renames.txt renames REGEX "rename")
  if(renames)
    string(REPLACE ";" "\n" renames "${renames}")
    set(failures "${failures}\n[unchanged] a run that changed nothing replaced files:\n${renames}")
  endif()
else()
  run(${root} out err --eval "kivo quit")
endif()
file(READ "${prefs}/kivopreferences.kivopref" second)
if(NOT first STREQUAL second)
  set(failures "${failures}\n[unchanged] the preferences file changed:\n${first}\n----\n${second}")
endif()

# ---- a seeded file: unknown keys survive, obsolete ones go, setters rule
file(WRITE "${prefs}/kivopreferences.kivopref"
  "{\"preferences\":{\"foo\":42,\"politeautocompletion\":1,\"seteventinterval\":0,\"setinterval\":0.5}}")
run(${root} out err --eval "kivo quit")
file(READ "${prefs}/kivopreferences.kivopref" text)
expect_match(seeded "${text}" "\"foo\" : 42")
expect_match(seeded "${text}" "\"seteventinterval\" : 1[,\r\n\t }]")
expect_match(seeded "${text}" "\"setinterval\" : 1\\.0[,\r\n\t }]")
expect_no_match(seeded "${text}" "politeautocompletion")

# ---- a truncated file is kept byte for byte
file(WRITE "${prefs}/kivopreferences.kivopref" "{\"preferences\":{\"wiggletime\":4")
run(${root} out err --eval "kivo quit")
file(READ "${prefs}/kivopreferences.kivopref.bad" kept)
if(NOT kept STREQUAL "{\"preferences\":{\"wiggletime\":4")
  set(failures "${failures}\n[truncated] the file set aside differs: ${kept}")
endif()
expect_match(truncated "${err}"
  "preferences: kivopreferences\\.kivopref could not be read \\([^\n]*\\); using the defaults; the file is kept as kivopreferences\\.kivopref\\.bad")
file(READ "${prefs}/kivopreferences.kivopref" text)
expect_match(truncated "${text}" "\"wiggletime\" : 350[,\r\n\t }]")

# ---- choosing a language
run(${root} out err --eval "kivo settranslation zz" --eval "kivo quit")
expect_match(translation "${err}" "zz: no such translation")
if(EXISTS "${prefs}/translation2.kivopref")
  set(failures "${failures}\n[translation] an unknown language was written")
endif()
file(MAKE_DIRECTORY "${root}/share/Kivo 7/Translations/Francais (fr)")
file(WRITE "${root}/share/Kivo 7/Translations/Francais (fr)/strings.csv" "\"Hello\",\"Bonjour\"")
run(${root} out err --eval "kivo settranslation fr" --eval "kivo quit")
file(READ "${prefs}/translation2.kivopref" text)
string(REGEX REPLACE "[ \t\r\n]" "" text "${text}")
if(NOT text STREQUAL "{\"current_translation\":\"fr\"}")
  set(failures "${failures}\n[translation] translation2.kivopref holds ${text}")
endif()
# The next start reads the language's tables and shows it as the preference.
run(${root} out err --eval "kivo quit")
file(READ "${prefs}/kivopreferences.kivopref" text)
expect_match(translation "${text}" "\"translation\" : \"fr\"")

# The preferences file's value never chooses the language.
file(WRITE "${prefs}/kivopreferences.kivopref" "{\"preferences\":{\"translation\":\"zz\"}}")
run(${root} out err --eval "kivo quit")
expect_no_match(restore "${err}" "no such translation")
file(READ "${prefs}/translation2.kivopref" text)
string(REGEX REPLACE "[ \t\r\n]" "" text "${text}")
if(NOT text STREQUAL "{\"current_translation\":\"fr\"}")
  set(failures "${failures}\n[restore] translation2.kivopref holds ${text}")
endif()

file(REMOVE_RECURSE "${root}")

# ---- "preferences" that is not a dictionary: set aside, not replaced
kivo_private_home(kivo-prefs-home root share)
set(prefs "${root}/config/Morvane/Kivo 7")
file(MAKE_DIRECTORY "${prefs}")
file(WRITE "${prefs}/kivopreferences.kivopref" "{\"preferences\":[1,2]}")
run(${root} out err --eval "kivo quit")
if(NOT EXISTS "${prefs}/kivopreferences.kivopref.bad")
  set(failures "${failures}\n[not a dictionary] no .bad copy")
else()
  file(READ "${prefs}/kivopreferences.kivopref.bad" kept)
  if(NOT kept STREQUAL "{\"preferences\":[1,2]}")
    set(failures "${failures}\n[not a dictionary] the file set aside differs: ${kept}")
  endif()
endif()
expect_match("not a dictionary" "${err}"
  "preferences: kivopreferences\\.kivopref could not be read \\(\"preferences\" is not a dictionary\\); using the defaults; the file is kept as kivopreferences\\.kivopref\\.bad")
file(REMOVE_RECURSE "${root}")

# ---- every file of the folder a FIFO: the start-up must not wait on any,
# and a workspace file is not left claimed
kivo_private_home(kivo-prefs-home root share)
set(prefs "${root}/config/Morvane/Kivo 7")
file(MAKE_DIRECTORY "${prefs}")
set(fifos kivopreferences.kivopref kivosimplepreferences.json defaults.kivodefaults kivocalendar.json
  translation2.kivopref userhistory.kivopref recentitems.txt kivodialogpaths.txt kivoboxcolors.txt
  kivoworkspace-99999999.txt)
foreach(f ${fifos})
  execute_process(COMMAND mkfifo "${prefs}/${f}" RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    set(failures "${failures}\n[fifo] mkfifo ${f} failed")
  endif()
endforeach()
kivo_headless_env(${root} env_cmd)
execute_process(COMMAND ${env_cmd} XDG_DATA_DIRS=${root}/share ${KIVO} --nogui --eval "kivo quit"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 30)
if(NOT rc EQUAL 0)
  set(failures "${failures}\n[fifo] status ${rc} (a timeout is a reader waiting on a FIFO)\n${err}")
endif()
expect_match(fifo "${err}" "preferences: kivopreferences\\.kivopref could not be read \\(not a regular file\\)")
expect_match(fifo "${err}" "kivodialogpaths\\.txt: can't load, error [0-9]+ \\(not a regular file\\)")
expect_match(fifo "${err}" "error -?[0-9]+ writing kivopreferences\\.kivopref: not a regular file")
file(GLOB claimed "${prefs}/*restoring*")
if(claimed)
  set(failures "${failures}\n[fifo] left claimed: ${claimed}")
endif()
file(REMOVE_RECURSE "${root}")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
