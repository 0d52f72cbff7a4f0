# Compiler settings shared by the library, the executable, tests and benchmarks.

if(KIVO_SANITIZE)
  add_compile_options(-fsanitize=${KIVO_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KIVO_SANITIZE})
  # Turns on the checks that only the sanitizer builds make, such as
  # KIVO_ASSERT_MAIN_THREAD (runtime/mainthread_assert.h).
  add_compile_definitions(KIVO_SANITIZE_BUILD=1)
  if(KIVO_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
    # The null and alignment checks instrument every pointer access and cost
    # a quarter of the library's compile time. A null access still stops the
    # run with a report and a stack (AddressSanitizer catches the fault), and
    # x86 loads at any alignment; the checks that find what would otherwise
    # pass silently (overflow, shifts, bounds, enums, casts) stay.
    add_compile_options(-fno-sanitize=null,alignment)
  endif()
  # Instrumented code at -O2 with full debug information takes two to three
  # times as long to compile as at -O1 with line tables, and finds nothing
  # more: the reports still carry file and line. These options come after
  # the build type's, so they win.
  add_compile_options(-O1 -g1)
  if(KIVO_SANITIZE MATCHES "address")
    # Guarding every global (string literals among them) writes a descriptor
    # of four addresses for each: 600,000 relocations and 15 MB of pages
    # that every start of a sanitizer kivo touches, an eighth of a headless
    # run's time. Heap and stack stay guarded, and the bounds check of the
    # undefined-behaviour sanitizer still catches an index past a global
    # array.
    add_compile_options(--param=asan-globals=0)
  endif()
elseif(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  # Line tables are what a backtrace, perf and callgrind read; the rest of
  # full debug information (every local's type and place) costs a fifth of
  # the library's compile time and serves only a debugger's variable view,
  # which a Debug build gives in full.
  add_compile_options(-g1)
endif()

# mold links the library and the test binaries in a fraction of the time
# of the default linker; any linker does, so it is used only where present.
find_program(KIVO_MOLD mold)
if(KIVO_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

function(kivo_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
endfunction()
