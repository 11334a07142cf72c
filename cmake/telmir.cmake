# Small helpers shared by the program and test folders.

# The warnings every target of the tree is held to, as PRIVATE options of each target (nothing leaks into a user's
# build through imgio's interface). Each one is kept:
#   -Wall -Wextra -Wpedantic   the base; -Wpedantic keeps the code in standard C++20 (no extensions are used).
#   -Wshadow                   a shadowed FCB index or status is a real fault in routines of this length.
#   -Wconversion -Wsign-conversion  pixel, record and offset arithmetic mixes 8-, 16-, 32- and 64-bit, signed and
#                              unsigned: every narrowing or sign change must be written out.
#   -Wold-style-cast           casts are named (static_cast, reinterpret_cast), so the few byte views are findable.
#   -Wnon-virtual-dtor -Woverloaded-virtual  the screens are a class hierarchy owned through unique_ptr.
#   -Wnull-dereference         kept for clang; not for GCC: GCC 12 at -O2 reports libstdc++'s own streambuf code
#                              in every file that reads through istreambuf_iterator (false positives, not ours).
#   -Wdouble-promotion         the histogram statistics are single precision on purpose: a silent float->double is a
#                              change of result.
#   -Wformat=2                 every printf-style call takes a literal or checked format.
#   -Wimplicit-fallthrough     switch cases of the dialogue end explicitly.
#   -Wno-restrict (GCC)        -Wall's -Wrestrict misreports std::string concatenation at -O2 in GCC 12 (GCC bug
#                              105651): off, so that an optimised build with -Werror judges our code only.
set(TELMIR_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor
  -Woverloaded-virtual $<$<CXX_COMPILER_ID:Clang>:-Wnull-dereference> -Wdouble-promotion -Wformat=2
  -Wimplicit-fallthrough $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)

# telmir_strict(TARGET...): the warnings above (and -Werror under TELMIR_WERROR) on C++ sources of each target.
function(telmir_strict)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TELMIR_WARNINGS}>)
    if(TELMIR_WERROR)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
    endif()
  endforeach()
endfunction()

# telmir_strict_tree(DIR): telmir_strict on every target built from the sources of DIR and the folders below it, the
# fuzz folder excepted (it sets the options of its own targets). Called once, at the end of the top folder, so a
# target added anywhere is covered without a call of its own.
function(telmir_strict_tree dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      telmir_strict(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    if(NOT subdir STREQUAL "${PROJECT_SOURCE_DIR}/fuzz")
      telmir_strict_tree(${subdir})
    endif()
  endforeach()
endfunction()

# telmir_check_listed(VAR DIR PATTERN...): a warning at configure time for each file of DIR matching a PATTERN that
# is missing from the list in VAR (file names relative to DIR). The lists of sources are written out; this only
# reminds whoever adds a file to add it to its list too.
function(telmir_check_listed var dir)
  file(GLOB present RELATIVE ${dir} ${ARGN})
  foreach(file ${present})
    if(NOT file IN_LIST ${var})
      message(WARNING "${dir}/${file} is in no source list: add it to ${var} in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()

# telmir_add_program(NAME SRCS... [DEPS libs...]): one installed program in build/bin. The program list is the set
# of these calls; the tests and the package read it from the global property TELMIR_PROGRAMS.
function(telmir_add_program name)
  cmake_parse_arguments(P "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${P_SRCS})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  set_property(GLOBAL APPEND PROPERTY TELMIR_PROGRAMS ${name})
endfunction()

# telmir_add_test_tool(NAME SRCS... [DEPS libs...]): a fixture or driver program for the tests, in the build's
# tests/ folder, never installed. Listed in the global property TELMIR_TEST_TOOLS.
function(telmir_add_test_tool name)
  cmake_parse_arguments(P "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${P_SRCS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  set_property(GLOBAL APPEND PROPERTY TELMIR_TEST_TOOLS ${name})
endfunction()

# telmir_add_test(NAME SRCS... [DEPS libs...] [EXCLUDE gtest-pattern]): a GoogleTest executable registered with
# ctest; EXCLUDE leaves the matching tests unregistered (tests of a part this build leaves out).
# Tests run with TELMIR_BIN pointing at the built programs and TELMIR_SOURCE at the source tree.
function(telmir_add_test name)
  cmake_parse_arguments(T "" "EXCLUDE" "SRCS;DEPS" ${ARGN})
  set(filter "")
  if(T_EXCLUDE)
    set(filter TEST_FILTER "-${T_EXCLUDE}")
  endif()
  add_executable(${name} ${T_SRCS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TELMIR_BIN="${CMAKE_BINARY_DIR}/bin" TELMIR_SOURCE="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${filter}
    PROPERTIES ENVIRONMENT "TELMIR_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()

# telmir_runs_programs(TEST...): the tests start the programs, tools and test tools of this build as processes, so
# they are built first (the target telmir_runnables, made in tests/, depends on all of them).
function(telmir_runs_programs)
  foreach(target ${ARGN})
    add_dependencies(${target} telmir_runnables)
  endforeach()
endfunction()
