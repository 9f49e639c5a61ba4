# Shows, when a sanitizer build is configured, that each of its sanitizers
# still fails a run: a tiny program (cmake/sanitizer_probe.cpp) commits one
# fault per sanitizer under the build's own flags, and configuring stops
# unless every run exits non-zero with the sanitizer's report. Nothing of it
# is built into the product or the tests.

function(quorvel_check_sanitizer_fails sanitizer report)
  set(flags -fsanitize=${QUORVEL_SANITIZE} -fno-omit-frame-pointer ${CMAKE_CXX_FLAGS_RELWITHDEBINFO})
  if(QUORVEL_SANITIZE MATCHES "undefined")
    list(APPEND flags -fno-sanitize-recover=undefined)
  endif()
  string(REPLACE " " ";" flags "${flags}")
  try_run(run_result compile_result
          SOURCES ${CMAKE_SOURCE_DIR}/cmake/sanitizer_probe.cpp
          COMPILE_DEFINITIONS ${flags}
          LINK_OPTIONS -fsanitize=${QUORVEL_SANITIZE}
          LINK_LIBRARIES Threads::Threads
          CXX_STANDARD 20
          COMPILE_OUTPUT_VARIABLE compile_output
          RUN_OUTPUT_VARIABLE run_output
          ARGS ${sanitizer} 1)
  if(NOT compile_result)
    message(FATAL_ERROR "The sanitizer probe did not compile with -fsanitize=${QUORVEL_SANITIZE}:\n${compile_output}")
  endif()
  if(run_result EQUAL 0 OR NOT run_output MATCHES "${report}")
    message(FATAL_ERROR "A ${sanitizer} finding does not fail a run of this build "
                        "(exit ${run_result}, expected \"${report}\"):\n${run_output}")
  endif()
  message(STATUS "Sanitizer probe: the ${sanitizer} finding fails the run")
endfunction()

if(QUORVEL_SANITIZE MATCHES "address")
  quorvel_check_sanitizer_fails(address "AddressSanitizer: heap-buffer-overflow")
endif()
if(QUORVEL_SANITIZE MATCHES "undefined")
  quorvel_check_sanitizer_fails(undefined "runtime error: signed integer overflow")
endif()
if(QUORVEL_SANITIZE MATCHES "thread")
  quorvel_check_sanitizer_fails(thread "ThreadSanitizer: data race")
endif()
