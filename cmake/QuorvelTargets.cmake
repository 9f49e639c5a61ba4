# Helpers that keep the build declaration to a few lines.

# One object library owns the precompiled header; every target reuses it so the
# standard library and the JSON library are parsed once per build.
set(QUORVEL_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
add_library(quorvel_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
target_link_libraries(quorvel_pch PUBLIC nlohmann_json::nlohmann_json quorvel_fmt_headers)
target_precompile_headers(quorvel_pch PUBLIC ${QUORVEL_PCH_HEADERS})

# quorvel_tests(<dir> [DEPS <targets>...]) builds tests/<dir> and its subfolders:
# *_test.cpp into a unit executable and *_integration_test.cpp into an
# integration executable. With QUORVEL_TEST_PROGRAMS set, only the programs it
# names are declared.
function(quorvel_tests dir)
  cmake_parse_arguments(TESTS "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" target_suffix ${dir})
  file(GLOB_RECURSE all_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  file(GLOB_RECURSE integration_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_integration_test.cpp)
  set(unit_tests ${all_tests})
  if(integration_tests)
    list(REMOVE_ITEM unit_tests ${integration_tests})
  endif()
  foreach(kind unit integration)
    set(sources ${${kind}_tests})
    if(NOT sources)
      continue()
    endif()
    set(target quorvel_${target_suffix}_${kind}_tests)
    if(QUORVEL_TEST_PROGRAMS AND NOT target IN_LIST QUORVEL_TEST_PROGRAMS)
      continue()
    endif()
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE quorvel_test_support ${TESTS_DEPS} GTest::gmock GTest::gtest_main)
    quorvel_test_code(${target})
    add_dependencies(${target} quorvel)
    # Fixtures the program's tests need (quorvel_test_fixture), made by ctest first.
    get_property(fixtures GLOBAL PROPERTY quorvel_test_fixtures_${target})
    set(fixture_properties "")
    if(fixtures)
      set(fixture_properties FIXTURES_REQUIRED "${fixtures}")
    endif()
    quorvel_test_suites(${target}
      PROPERTIES LABELS ${kind} ENVIRONMENT "QUORVEL_BINARY=$<TARGET_FILE:quorvel>" ${fixture_properties})
  endforeach()
endfunction()

# quorvel_test_fixture(<program> <fixture>) makes every test of the test
# program <program> (e.g. quorvel_embeddings_unit_tests) require the CTest
# fixture <fixture>. Call it before quorvel_tests declares the program.
function(quorvel_test_fixture program fixture)
  set_property(GLOBAL APPEND PROPERTY quorvel_test_fixtures_${program} ${fixture})
endfunction()

# quorvel_named_areas(<user> <areas> <visible_var> <targets_var>) sets what
# naming <areas> makes visible (each one's folders and what it sees) and
# their libraries, for the area or group <user>; an area not declared yet is
# a configuration error.
function(quorvel_named_areas user areas visible_var targets_var)
  set(visible "")
  set(targets "")
  foreach(named ${areas})
    get_property(named_visible GLOBAL PROPERTY quorvel_area_visible_${named})
    if(NOT named_visible)
      message(FATAL_ERROR "${user} names ${named}, which is not declared below it")
    endif()
    list(APPEND visible ${named_visible})
    string(REPLACE "/" "_" named_target ${named})
    list(APPEND targets quorvel_${named_target})
  endforeach()
  set(${visible_var} ${visible} PARENT_SCOPE)
  set(${targets_var} ${targets} PARENT_SCOPE)
endfunction()

# quorvel_area(<area> [DEPS <areas>...] [LIBS <libraries>...]) builds
# src/<area>/ into the library quorvel_<area>, linked to the areas
# below it that it names. Its sources compile against an include root that
# holds a link to its own folder and to the folders of the areas below it,
# and nothing else: an include of a higher area is a compile error. An area
# may be a folder inside another one ("db/sql"): its library is then
# quorvel_db_sql, and the include roots link it as <root>/db/sql, so the
# includes read the same ("db/sql/...") wherever they are seen from.
function(quorvel_area area)
  cmake_parse_arguments(AREA "" "" "DEPS;LIBS" ${ARGN})
  quorvel_named_areas(${area} "${AREA_DEPS}" dep_visible dep_targets)
  set(visible ${area} ${dep_visible})
  list(REMOVE_DUPLICATES visible)
  set_property(GLOBAL PROPERTY quorvel_area_visible_${area} ${visible})
  string(REPLACE "/" "_" target_name ${area})
  set(target quorvel_${target_name})
  set_property(GLOBAL APPEND PROPERTY quorvel_areas ${target})
  set_property(GLOBAL APPEND PROPERTY quorvel_area_libraries ${AREA_LIBS})

  set(root ${CMAKE_BINARY_DIR}/include_roots/${target_name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(name ${visible})
    get_filename_component(parent ${root}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  endforeach()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${area}/*.cpp)
  # With QUORVEL_SHARED_LIBRARY its objects go into the one shared library
  # (src/CMakeLists.txt), and an archive of them would be a second copy.
  if(QUORVEL_SHARED_LIBRARY)
    add_library(${target} OBJECT ${sources})
  else()
    add_library(${target} STATIC ${sources})
  endif()
  target_include_directories(${target} PRIVATE ${root})
  target_link_libraries(${target} PUBLIC ${dep_targets} ${AREA_LIBS})
  target_precompile_headers(${target} REUSE_FROM quorvel_pch)
endfunction()

# quorvel_area_group(<area> MEMBERS <areas>...) makes the folder src/<area>/,
# whose sub-folders are declared one by one as areas (<area>/<folder>), an
# area that the areas above it name as a whole: quorvel_<area> is an
# interface library linking every member, and naming <area> makes every
# member visible. Every sub-folder must be a member, so a new folder cannot
# slip past the order.
function(quorvel_area_group area)
  cmake_parse_arguments(GROUP "" "" "MEMBERS" ${ARGN})
  file(GLOB folders LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/${area}/*)
  foreach(folder ${folders})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${folder} AND NOT folder IN_LIST GROUP_MEMBERS)
      message(FATAL_ERROR "src/${folder} is not declared as an area of ${area}")
    endif()
  endforeach()
  quorvel_named_areas(${area} "${GROUP_MEMBERS}" visible member_targets)
  list(REMOVE_DUPLICATES visible)
  set_property(GLOBAL PROPERTY quorvel_area_visible_${area} ${visible})
  add_library(quorvel_${area} INTERFACE)
  target_link_libraries(quorvel_${area} INTERFACE ${member_targets})
endfunction()

# quorvel_find_pg_query() sets QUORVEL_PG_QUERY_LIBRARY to PostgreSQL's own
# parser as a library (libpg-query-dev, in the test group of
# scripts/install.sh), or stops the configure saying where it comes from.
function(quorvel_find_pg_query)
  find_library(QUORVEL_PG_QUERY_LIBRARY pg_query)
  if(NOT QUORVEL_PG_QUERY_LIBRARY)
    message(FATAL_ERROR "libpg_query not found: the SQL parser's oracle tests and benchmark link it (scripts/install.sh test installs it)")
  endif()
endfunction()
