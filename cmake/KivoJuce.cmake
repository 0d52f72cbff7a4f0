# The UI library, compiled once into a shared library (libkivo_juce.so) of
# the modules Kivo uses. Debian ships the module sources without their
# bundled codecs, so image formats link against the system's libjpeg and
# libpng.
#
# One copy per process: the library, kivo, the test binaries and externals
# all link this one shared library, with its symbols visible, so that a
# menu, an image or a component made on one side of the library's boundary
# is the same type, with the same desktop and message loop, on the other.
# (A static copy in each of them gave every one its own singletons: a menu
# built by a test and shown by the library crashed.)
#
# A build can reuse another build's library (the sanitizer builds reuse the
# release build's): configure with -DKIVO_JUCE_LIBRARY=/path/libkivo_juce.so.
# Executables find it at run time through their build RPATH, and installed
# ones beside them (lib/kivo, $ORIGIN).
set(KIVO_JUCE_MODULES_DIR "/usr/share/juce/modules" CACHE PATH "JUCE module sources")
set(KIVO_JUCE_LIBRARY "" CACHE FILEPATH "A prebuilt libkivo_juce.so to link instead of compiling the modules")
# The name of the option before the library became shared: a build
# configured with it still works, taking the shared library beside the
# archive it named.
set(KIVO_JUCE_ARCHIVE "" CACHE FILEPATH "Obsolete: use KIVO_JUCE_LIBRARY")
if(KIVO_JUCE_ARCHIVE AND NOT KIVO_JUCE_LIBRARY)
  get_filename_component(_juce_dir ${KIVO_JUCE_ARCHIVE} DIRECTORY)
  if(NOT EXISTS ${_juce_dir}/libkivo_juce.so)
    message(FATAL_ERROR "KIVO_JUCE_ARCHIVE is obsolete and ${_juce_dir} holds no libkivo_juce.so: "
      "configure with -DKIVO_JUCE_LIBRARY=/path/libkivo_juce.so")
  endif()
  message(STATUS "KIVO_JUCE_ARCHIVE is obsolete; using ${_juce_dir}/libkivo_juce.so")
  set(KIVO_JUCE_LIBRARY ${_juce_dir}/libkivo_juce.so CACHE FILEPATH "" FORCE)
endif()

set(KIVO_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_cryptography)
# The colour panel's ColourSelector.
list(APPEND KIVO_JUCE_MODULES juce_gui_extra)
# Standard MIDI files: reading, tempo maps and writing.
list(APPEND KIVO_JUCE_MODULES juce_audio_basics)

# Settings every translation unit that includes a JUCE header must share.
set(KIVO_JUCE_DEFINITIONS
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=1
  JUCE_CHECK_MEMORY_LEAKS=0
  JUCE_DONT_DECLARE_PROJECTINFO=1
  JUCE_USE_XRENDER=0
  NDEBUG=1)
foreach(m IN LISTS KIVO_JUCE_MODULES)
  list(APPEND KIVO_JUCE_DEFINITIONS JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()

find_package(PkgConfig REQUIRED)
pkg_check_modules(KIVO_JUCE_DEPS REQUIRED IMPORTED_TARGET freetype2 libpng libjpeg zlib)

if(KIVO_JUCE_LIBRARY)
  add_library(kivo_juce SHARED IMPORTED GLOBAL)
  set_target_properties(kivo_juce PROPERTIES IMPORTED_LOCATION ${KIVO_JUCE_LIBRARY}
    IMPORTED_SONAME libkivo_juce.so)
  # An installed kivo needs the library beside it whichever build made it.
  install(FILES ${KIVO_JUCE_LIBRARY} DESTINATION lib/kivo)
else()
  set(_juce_sources)
  foreach(m IN LISTS KIVO_JUCE_MODULES)
    list(APPEND _juce_sources ${KIVO_JUCE_MODULES_DIR}/${m}/${m}.cpp)
  endforeach()
  # Sound files' readers and writers (WAV, AIFF; no FLAC in Debian's
  # sources). Compiled in, but left out of KIVO_JUCE_MODULES so that no
  # other unit's settings change: only the sound-file object includes it.
  list(APPEND _juce_sources ${KIVO_JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp)
  # The audio engine's plug-in wrapper (VST3 and LV2 hosting, with the
  # hosting code's own copy of lilv) and device wrapper (ALSA). Left out of
  # KIVO_JUCE_MODULES too: their headers declare the same classes whatever
  # the hosting settings, which only these units need.
  set(_audio_sources
    ${KIVO_JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors.cpp
    ${KIVO_JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors_lv2_libs.cpp
    ${KIVO_JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp)
  list(APPEND _juce_sources ${_audio_sources})
  # Their settings and the plug-in SDKs they include by their own paths, on
  # these units alone: the other modules' units stay as they were.
  set(_lv2 ${KIVO_JUCE_MODULES_DIR}/juce_audio_processors/format_types/LV2_SDK)
  set_source_files_properties(${_audio_sources} PROPERTIES
    COMPILE_DEFINITIONS "JUCE_PLUGINHOST_VST3=1;JUCE_PLUGINHOST_LV2=1;JUCE_ALSA=1;JUCE_JACK=0"
    INCLUDE_DIRECTORIES "${KIVO_JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK;${_lv2};${_lv2}/lv2;${_lv2}/serd;${_lv2}/sord;${_lv2}/sord/src;${_lv2}/sratom;${_lv2}/lilv;${_lv2}/lilv/src")
  add_library(kivo_juce SHARED ${_juce_sources})
  # Default visibility: every user of the UI library calls into this copy.
  # In the output folder of the library and kivo, so that an installed
  # kivo finds it beside itself.
  set_target_properties(kivo_juce PROPERTIES
    OUTPUT_NAME kivo_juce
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  if(NOT KIVO_SANITIZE)
    target_link_options(kivo_juce PRIVATE -Wl,--no-undefined)
  endif()
  # Its calls and vtables bind to its own functions when it is linked, not
  # by name at every start: 12,000 of the 14,000 symbol look-ups a start of
  # kivo made. Only functions: its data keeps one address in every user.
  target_link_options(kivo_juce PRIVATE -Wl,-Bsymbolic-functions)
  if(KIVO_FUZZ)
    # The fuzz build instruments the UI library too: its parsers read the
    # fuzzed bytes, and uninstrumented code shows a fault only when it
    # happens to reach a libc interceptor. It also gets coverage so that
    # libFuzzer can steer into it.
    target_compile_options(kivo_juce PRIVATE -w -fsanitize=fuzzer-no-link -fno-sanitize=function)
  else()
    # Always optimised and never instrumented: it is built once and shared
    # by every other build type. No debug information: it would cost a
    # third of the compile time for code we never step through.
    target_compile_options(kivo_juce PRIVATE -O2 -g0 -w -fno-sanitize=all)
    # Linked without the sanitizer runtime too: the sanitizer builds load
    # the release build's copy, which must not need it.
    target_link_options(kivo_juce PRIVATE -fno-sanitize=all)
  endif()
  target_include_directories(kivo_juce PRIVATE ${KIVO_JUCE_MODULES_DIR})
  target_compile_definitions(kivo_juce PRIVATE ${KIVO_JUCE_DEFINITIONS})
  target_link_libraries(kivo_juce PRIVATE PkgConfig::KIVO_JUCE_DEPS ${CMAKE_DL_LIBS} rt Threads::Threads)
  # ALSA devices.
  find_package(ALSA REQUIRED)
  target_link_libraries(kivo_juce PRIVATE ALSA::ALSA)
  install(TARGETS kivo_juce LIBRARY DESTINATION lib/kivo)
endif()

# What users of the library see: headers as system headers (their warnings
# are not ours) and the shared settings. kivo_juce_headers gives the same
# without linking, to code that may compile against the headers but must
# not call in (the core layer, while its last uses move out).
add_library(kivo_juce_headers INTERFACE)
target_include_directories(kivo_juce_headers SYSTEM INTERFACE ${KIVO_JUCE_MODULES_DIR})
target_compile_definitions(kivo_juce_headers INTERFACE ${KIVO_JUCE_DEFINITIONS})
target_link_libraries(kivo_juce INTERFACE kivo_juce_headers)
