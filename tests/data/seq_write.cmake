# "seq" writes a standard MIDI file that reads back the same:
#
#   cmake -DKIVO=path/to/kivo -DDATA_DIR=tests/data -DPYTHON=python3 -P seq_write.cmake
#
# In a scratch folder, seq/seq_write.kivopat reads seq_one_note.mid (made
# by seq_one_note_mid.py, which must still make exactly the checked-in
# file) and sends "write OUT.mid". OUT.mid must hold exactly one track at
# 960 ticks per quarter note with the note-on at tick 0 and the note-off at
# tick 960, and [seq OUT.mid] must print what it printed for the source.
# No temporary file may be left beside it.
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)

kivo_private_home(kivo-seq-write-home home_root work)
set(work "${home_root}/work")
kivo_headless_env(${home_root} env_cmd)
set(failures "")

execute_process(
  COMMAND ${PYTHON} ${DATA_DIR}/seq_one_note_mid.py ${work}/made.mid
  RESULT_VARIABLE py_rc ERROR_VARIABLE py_err)
file(READ ${DATA_DIR}/seq_one_note.mid checked_in HEX)
if(py_rc STREQUAL "0")
  file(READ ${work}/made.mid made HEX)
  if(NOT made STREQUAL checked_in)
    string(APPEND failures "seq_one_note_mid.py makes ${made}, the checked-in file is ${checked_in}\n")
  endif()
  file(REMOVE ${work}/made.mid)
else()
  string(APPEND failures "seq_one_note_mid.py failed: ${py_err}\n")
endif()

file(COPY ${DATA_DIR}/seq_one_note.mid ${DATA_DIR}/seq/seq_write.kivopat DESTINATION ${work})
file(READ ${DATA_DIR}/seq_text.kivopat text)
string(REPLACE "seq score.txt" "seq OUT.mid" text "${text}")
file(WRITE ${work}/read_back.kivopat "${text}")

kivo_run_headless(${work} "${env_cmd}" ignored seq_write.kivopat)
if(NOT EXISTS ${work}/OUT.mid)
  string(APPEND failures "OUT.mid was not written\n")
else()
  file(READ ${work}/OUT.mid got HEX)
  string(TOUPPER "${got}" got)
  string(REPLACE " " "" want "4D546864 00000006 0001 0001 03C0 4D54726B 0000000D 00903C64 8740803C40 00FF2F00")
  if(NOT got STREQUAL want)
    string(APPEND failures "OUT.mid holds ${got}\nwant         ${want}\n")
  endif()
  kivo_run_headless(${work} "${env_cmd}" out read_back.kivopat)
  if(NOT out MATCHES "\nmidiseq:\n\\(0\\) 144 60 100\n\\(500\\) 128 60 64\n")
    string(APPEND failures "OUT.mid reads back as:\n${out}\n")
  endif()
endif()

file(GLOB left RELATIVE "${work}" "${work}/*")
list(SORT left)
if(NOT left STREQUAL "OUT.mid;read_back.kivopat;seq_one_note.mid;seq_write.kivopat")
  string(APPEND failures "the folder holds ${left}\n")
endif()

file(REMOVE_RECURSE "${home_root}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
