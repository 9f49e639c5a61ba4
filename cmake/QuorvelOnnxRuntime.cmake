# ONNX Runtime for the embedding runner: headers and the prebuilt library that
# scripts/fetch_onnxruntime.sh unpacks into npm's cache folder. The runner
# loads the library with dlopen, so nothing links against it; the build
# copies it beside the quorvel executable, the test programs and the
# benchmarks, where the runner looks for it by default.
if(DEFINED ENV{QUORVEL_NPM_CACHE})
  set(quorvel_npm_cache $ENV{QUORVEL_NPM_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(quorvel_npm_cache $ENV{XDG_CACHE_HOME}/quorvel/npm)
else()
  set(quorvel_npm_cache $ENV{HOME}/.cache/quorvel/npm)
endif()
set(QUORVEL_ONNXRUNTIME_DIR ${quorvel_npm_cache}/onnxruntime-1.30.0 CACHE PATH
    "Folder with include/onnxruntime_c_api.h and lib/libonnxruntime.so.1 (scripts/fetch_onnxruntime.sh)")
set(quorvel_onnxruntime_library ${QUORVEL_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1)
if(NOT EXISTS ${QUORVEL_ONNXRUNTIME_DIR}/include/onnxruntime_c_api.h OR NOT EXISTS ${quorvel_onnxruntime_library})
  message(FATAL_ERROR "ONNX Runtime not found in ${QUORVEL_ONNXRUNTIME_DIR}: run scripts/install.sh build")
endif()

# SYSTEM: the vendor's header is not held to the project's warnings.
add_library(quorvel_onnxruntime_headers INTERFACE)
target_include_directories(quorvel_onnxruntime_headers SYSTEM INTERFACE ${QUORVEL_ONNXRUNTIME_DIR}/include)

set(quorvel_onnxruntime_copies "")
foreach(dir src tests bench)
  list(APPEND quorvel_onnxruntime_copies ${CMAKE_BINARY_DIR}/${dir}/libonnxruntime.so.1)
endforeach()
add_custom_command(
  OUTPUT ${quorvel_onnxruntime_copies}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${quorvel_onnxruntime_library} ${CMAKE_BINARY_DIR}/src/
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${quorvel_onnxruntime_library} ${CMAKE_BINARY_DIR}/tests/
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${quorvel_onnxruntime_library} ${CMAKE_BINARY_DIR}/bench/
  DEPENDS ${quorvel_onnxruntime_library}
  COMMENT "Copying libonnxruntime.so.1 beside the executables")
add_custom_target(quorvel_onnxruntime_library DEPENDS ${quorvel_onnxruntime_copies})
