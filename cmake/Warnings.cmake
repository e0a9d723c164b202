# Project-wide warning flags; every target of ours calls zelvi_warnings().
# Clang (the fuzz preset) does not know GCC's -Wshadow=local; its nearest warning is
# -Wshadow-uncaptured-local.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZELVI_SHADOW_WARNING -Wshadow=local)
else()
  set(ZELVI_SHADOW_WARNING -Wshadow-uncaptured-local)
endif()

function(zelvi_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic ${ZELVI_SHADOW_WARNING}
                                           -Wnon-virtual-dtor -Wimplicit-fallthrough)
  if(ZELVI_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
