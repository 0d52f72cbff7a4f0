# The exit status of headless runs tells what happened, one row per case:
# the status wanted, a regular expression that standard error must match
# (what the run says about it), and the arguments. The files live in a
# scratch folder made here: unreadable documents of each kind (message
# text, binary, XML, patcher, device, MIDI), a FIFO, sparse patcher and
# device files far larger than any memory, message text that opens
# itself, and a chain of message-text files whose loads fan out for ever.
#
#   cmake -DKIVO=path/to/kivo -P exit_status.cmake
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/headless_run.cmake)

kivo_private_home(kivo-status-home home_root work)
set(work "${home_root}/work")
kivo_headless_env(${home_root} env_cmd)

foreach(suffix txt kvb xml kivopat)
  file(WRITE "${work}/bad.${suffix}" "this is { not a document\n")
endforeach()
file(WRITE "${work}/bad.akvd" "this is { not a device\n")
file(WRITE "${work}/bad.mid" "MThd\n")
file(WRITE "${work}/good.txt" "kivo size;\n")
file(WRITE "${work}/self.txt" "kivo openfile me self.txt;\n")
# Each file opens the next twice under names of its own: 2^40 loads.
foreach(i RANGE 1 40)
  math(EXPR next "${i} + 1")
  file(WRITE "${work}/chain${i}.txt" "kivo openfile a${i} chain${next}.txt;\nkivo openfile b${i} chain${next}.txt;\n")
endforeach()
file(WRITE "${work}/chain41.txt" "")
file(WRITE "${work}/oldpreset.txt"
  "#N vpatcher 10 20 310 420;\n#N vpreset 1;\n#X append 2147483647 1 2 3;\n#P preset 50 50 60 196617;\n#P pop;\n")
# A patcher holding an abstraction whose file is a FIFO.
file(WRITE "${work}/host.kivopat"
  "{\"patcher\":{\"fileversion\":1,\"boxes\":[{\"box\":{\"id\":\"obj-1\",\"kivoclass\":\"newobj\",\"text\":\"pipe\",\"patching_rect\":[20,20,60,22]}}],\"lines\":[]}}\n")
execute_process(COMMAND mkfifo "${work}/pipe.kivopat" RESULT_VARIABLE fifo_rc)
# The head says "patcher"; the rest is a hole of 256 GiB.
file(WRITE "${work}/huge.kivopat" "{\"patcher\":{\"boxes\":[")
execute_process(COMMAND truncate -s 256G "${work}/huge.kivopat" RESULT_VARIABLE huge_rc)
# A device whose "ampf" and "ptch" chunks are whole, the patcher a hole.
execute_process(COMMAND sh -c "printf 'ampf\\004\\000\\000\\000aaaaptch\\360\\377\\377\\377{' > huge.akvd && truncate -s 256G huge.akvd"
  WORKING_DIRECTORY ${work} RESULT_VARIABLE huge_device_rc)

set(failures "")
# exit_case(NAME STATUS STDERR_REGEX ARGS...): "<SC>" in an argument stands
# for a semicolon, and a last argument "<EMPTY>" for an empty one, which a
# CMake list cannot hold.
function(exit_case name status pattern)
  set(args "")
  set(empty FALSE)
  foreach(a ${ARGN})
    if(a STREQUAL "<EMPTY>")
      set(empty TRUE)
    else()
      string(REPLACE "<SC>" "\\;" a "${a}")
      list(APPEND args "${a}")
    endif()
  endforeach()
  if(empty)
    execute_process(COMMAND ${env_cmd} ${KIVO} ${args} ""
      WORKING_DIRECTORY ${work}
      OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
      TIMEOUT 30)
  else()
    execute_process(COMMAND ${env_cmd} ${KIVO} ${args}
      WORKING_DIRECTORY ${work}
      OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
      TIMEOUT 30)
  endif()
  if(NOT rc STREQUAL "${status}")
    string(APPEND failures "[${name}] exit status ${rc}, want ${status}\nstdout:\n${out}\nstderr:\n${err}\n")
  elseif(NOT err MATCHES "${pattern}")
    string(APPEND failures "[${name}] standard error does not match ${pattern}:\n${err}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Documents that cannot be loaded fail whatever their kind; one that loads
# but makes no object does not.
exit_case(bad_text 1 "bad\\.txt: not a patcher or message text" --nogui bad.txt)
exit_case(bad_binary 1 "bad\\.kvb: can't open, bad header" --nogui bad.kvb)
exit_case(bad_xml 1 "bad\\.xml: not a patcher or message text" --nogui bad.xml)
exit_case(bad_patcher 1 "bad\\.kivopat: not a patcher or message text" --nogui bad.kivopat)
exit_case(bad_device 1 "bad\\.akvd: can't open: damaged device file" --nogui bad.akvd)
exit_case(bad_midi 1 "bad\\.mid: not a patcher or message text" --nogui bad.mid)
exit_case(good_text 0 "^$" --nogui good.txt)
# Unusable options.
exit_case(unknown_option 2 "kivo: unknown option --bogus\nusage: " --nogui --bogus good.txt)
exit_case(empty_name 2 "kivo: empty file name\nusage: " --nogui <EMPTY>)
# A scripted write that saves nothing.
exit_case(failed_write 1 "write: the patcher has no file yet"
  --nogui --eval "#N vpatcher 10 10 100 100<SC> #P write<SC> #P pop<SC>")
# Message text opening itself under its own name: refused once, no crash.
exit_case(opens_itself 0 "openfile: me: already opening a document under this name" --nogui self.txt)
# A patcher file that cannot fit in memory is refused before it is read.
if(huge_rc EQUAL 0)
  exit_case(too_big 1 "huge\\.kivopat: can't open: a patcher file of 262144 MB needs more memory than the [0-9]+ MB available"
    --nogui huge.kivopat)
endif()
if(huge_device_rc EQUAL 0)
  exit_case(too_big_device 1 "huge\\.akvd: can't open: a device file of 262144 MB needs more memory than the [0-9]+ MB available"
    --nogui huge.akvd)
endif()
# FIFOs are refused, never waited on.
if(fifo_rc EQUAL 0)
  exit_case(fifo_named 1 "Kivo: unable to open pipe\\.kivopat: not a file or folder" --nogui pipe.kivopat)
  exit_case(fifo_abstraction 0 "pipe\\.kivopat: can't open: not a regular file" --nogui host.kivopat)
  exit_case(fifo_openfile 0 "openfile: pipe\\.kivopat: file not found" --nogui --eval "kivo openfile p pipe.kivopat")
endif()
# An old text patcher whose preset box posts and is freed while it is
# made: the console shows the lines later, after the object is gone (a
# sanitizer build stops with status 1 if it reads the freed object).
exit_case(posted_then_freed 0 "^" --nogui oldpreset.txt)
# --timeout ends a run whose main thread never comes back.
exit_case(busy_timeout 3 "kivo: --timeout 1 s passed while the run was still busy; ending it" --nogui --timeout 1 chain1.txt)

file(REMOVE_RECURSE "${home_root}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
