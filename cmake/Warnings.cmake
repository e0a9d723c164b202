# Project-wide warning flags; every target of ours calls zelvi_warnings().
function(zelvi_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
                                           -Wnon-virtual-dtor -Wimplicit-fallthrough)
  if(ZELVI_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
