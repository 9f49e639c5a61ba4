# The libraries every start needs are linked from their static archives into
# the run build's programs, the C++ runtime too: mapping and relocating each
# shared library at start cost more than the program's own set-up
# (docs/architecture.md, "Libraries linked into the program"). The checking
# builds link the areas into one shared library, into which the
# distribution's archives (several built without -fPIC) cannot go, and the
# sanitizers want the shared C++ runtime; they keep the shared libraries.
# fmt has no archive in the distribution; its functions are compiled into
# core in every build (core/format_library.cpp).

add_library(quorvel_fmt_headers INTERFACE)
target_include_directories(quorvel_fmt_headers SYSTEM INTERFACE
                           $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)

if(NOT QUORVEL_STATIC_DEPENDENCIES)
  return()
endif()

# quorvel_link_archive(<pkg-config target> <archive> [<library>...]) makes the
# target link <archive>, found beside the module's shared library, and the
# libraries the archive needs in turn, instead of the shared library.
function(quorvel_link_archive target archive)
  get_target_property(shared ${target} INTERFACE_LINK_LIBRARIES)
  list(GET shared 0 shared_library)
  get_filename_component(folder ${shared_library} DIRECTORY)
  find_library(QUORVEL_ARCHIVE_${archive} NAMES ${archive} PATHS ${folder} NO_DEFAULT_PATH REQUIRED)
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${QUORVEL_ARCHIVE_${archive}} ${ARGN})
endfunction()

quorvel_link_archive(PkgConfig::SQLITE3 libsqlite3.a m)
quorvel_link_archive(PkgConfig::PCRE2 libpcre2-8.a)
quorvel_link_archive(PkgConfig::UTF8PROC libutf8proc.a)
quorvel_link_archive(PkgConfig::ARGON2 libargon2.a)
quorvel_link_archive(PkgConfig::PUGIXML libpugixml.a)

try_run(probe_run probe_compiled
        SOURCES ${CMAKE_SOURCE_DIR}/cmake/static_dependencies_probe.cpp ${CMAKE_SOURCE_DIR}/src/core/format_library.cpp
        LINK_LIBRARIES PkgConfig::SQLITE3 PkgConfig::PCRE2 PkgConfig::UTF8PROC PkgConfig::ARGON2 PkgConfig::PUGIXML
                       Boost::url
        LINK_OPTIONS -static-libstdc++
        CXX_STANDARD 20
        COMPILE_OUTPUT_VARIABLE probe_compile_output
        RUN_OUTPUT_VARIABLE probe_run_output)
if(NOT probe_compiled OR NOT probe_run EQUAL 0)
  message(FATAL_ERROR "The libraries the run build takes from their archives do not link into a program that "
                      "runs:\n${probe_compile_output}\n${probe_run_output}")
endif()
message(STATUS "Static dependencies probe: the archives link and run")
