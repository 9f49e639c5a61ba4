# Libraries the program opens on first use (core/library_on_first_use.hpp)
# instead of linking: their loading was most of a start (docs/architecture.md,
# "Libraries opened on first use").

# quorvel_library_on_first_use(<prefix>) makes the target
# quorvel_<prefix>_headers (lower case) from the pkg-config module found as
# <prefix>: its include folders and compile flags, without the library, and
# QUORVEL_<prefix>_SONAME defined as the soname of the library the module
# names, so that the program opens the version its headers describe.
function(quorvel_library_on_first_use prefix)
  string(TOLOWER ${prefix} lower)
  set(target quorvel_${lower}_headers)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${${prefix}_INCLUDE_DIRS})
  target_compile_options(${target} INTERFACE ${${prefix}_CFLAGS_OTHER})
  list(GET ${prefix}_LINK_LIBRARIES 0 library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
  if(NOT headers MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "${library} names no soname; it cannot be opened on first use")
  endif()
  target_compile_definitions(${target} INTERFACE QUORVEL_${prefix}_SONAME="${CMAKE_MATCH_1}")
endfunction()

foreach(prefix LIBCRYPTO LIBCURL LIBPQ LIBSSH MARIADB ODBC LIBXML2 LIBZIP FREEXL)
  quorvel_library_on_first_use(${prefix})
endforeach()
