# Warnings for every target, optionally fatal, and the sanitizer build.

add_compile_options(-Wall -Wextra)
if(QUORVEL_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

if(QUORVEL_SANITIZE)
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
