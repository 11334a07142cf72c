# Small helpers shared by the program and test folders.

# telmir_add_program(NAME SRCS... [DEPS libs...]): one installed program in build/bin.
function(telmir_add_program name)
  cmake_parse_arguments(P "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${P_SRCS})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# telmir_add_test(NAME SRCS... [DEPS libs...]): a GoogleTest executable registered with ctest.
# Tests run with TELMIR_BIN pointing at the built programs and TELMIR_SOURCE at the source tree.
function(telmir_add_test name)
  cmake_parse_arguments(T "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${T_SRCS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TELMIR_BIN="${CMAKE_BINARY_DIR}/bin" TELMIR_SOURCE="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "TELMIR_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()
