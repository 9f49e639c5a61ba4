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
endif()
