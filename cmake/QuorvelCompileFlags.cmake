# Warnings for every target, optionally fatal, and the sanitizer build.

add_compile_options(-Wall -Wextra)
if(QUORVEL_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

# mold links the large test programs several times faster than GNU ld; it is
# used whenever it is installed (scripts/install.sh installs it).
find_program(QUORVEL_MOLD mold)
if(QUORVEL_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# The shared library's objects must be position-independent. Every target
# compiles so, the programs too: a precompiled header is refused by a
# compile whose -fpic/-fpie setting differs from the one it was made with.
if(QUORVEL_SHARED_LIBRARY)
  add_compile_options(-fPIC)
endif()

if(QUORVEL_SANITIZE)
  # The sanitizer builds are checking builds: -O1 keeps the instrumented code
  # fast enough for the suite while compiling about a third faster than -O2,
  # and line tables (-g1) are all a report needs to name file and line.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  # Frame pointers give the sanitizers' reports whole stacks; an undefined
  # behaviour finding stops the program so that the test fails.
  add_compile_options(-fsanitize=${QUORVEL_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QUORVEL_SANITIZE})
  if(QUORVEL_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
    add_link_options(-fno-sanitize-recover=undefined)
  endif()
  # GCC 12 runs its object-size and array-bound analyses on the instrumented
  # code and reports bounds that the instrumentation itself introduced (a
  # memcpy of "between 2^63 and 2^64" bytes inside std::string). The plain
  # build keeps both warnings; the sanitizers check the same accesses at run
  # time here.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-stringop-overflow -Wno-array-bounds)
  endif()
endif()
