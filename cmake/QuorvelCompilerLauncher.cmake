# Compiles through ccache when it is installed. The settings travel with the
# launcher, so every way of building (scripts/build.sh, an IDE, a bare
# `cmake --build`) shares the same cache entries:
# - base_dir and hash_dir let a fresh clone in another folder (CI clones anew
#   each run) reuse the objects of an earlier one;
# - ccache caches nothing that includes a precompiled header unless it may
#   ignore __TIME__ and the header's defines (every target here reuses one
#   precompiled header, so without them every compile is a miss).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=true
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime,locale
      ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
endif()
