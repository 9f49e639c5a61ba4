# quorvel_test_suites(<target> PROPERTIES <test properties>...) declares the
# GoogleTest program <target> to CTest as one test per suite, a long suite cut
# into entries of at most QUORVEL_TESTS_PER_ENTRY tests. A checking build
# spends most of a test's time starting the program (relocating the
# sanitized library), so one start per suite instead of per test halves the
# test phase while every test still runs and every failure names its test.
# The program's tests are listed when CTest starts, as gtest_discover_tests'
# PRE_TEST mode does, and listed again only after the program changes.
set(QUORVEL_TESTS_PER_ENTRY 8 CACHE STRING "Most GoogleTest tests one CTest entry runs in one program start")

function(quorvel_test_suites target)
  cmake_parse_arguments(SUITES "" "" "PROPERTIES" ${ARGN})
  set(entries_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_template "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake.in")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(lister "${CMAKE_SOURCE_DIR}/cmake/quorvel_list_test_suites.cmake")
  set(program "$<TARGET_FILE:${target}>")
  set(tests_per_entry "${QUORVEL_TESTS_PER_ENTRY}")
  # Each property name and value as a bracket argument, so values holding
  # quotes, spaces or backslashes reach the entries unchanged.
  set(properties "")
  foreach(item IN LISTS SUITES_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/quorvel_test_suites_include.cmake.in ${include_template} @ONLY)
  file(GENERATE OUTPUT ${include_file} INPUT ${include_template})
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
