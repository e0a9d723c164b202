# Project-wide warning flags; every target of ours calls zelvi_warnings().
function(zelvi_warnings target)
  # -Wshadow=local is GCC's; clang (the fuzz preset) knows no such option.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
                                           -Wnon-virtual-dtor -Wimplicit-fallthrough)
  if(ZELVI_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
