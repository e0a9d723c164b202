# Project-wide warning flags; every target of ours calls zelvi_warnings().
function(zelvi_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wimplicit-fallthrough
                                           -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  else()
    # clang 19 flags libstdc++ 12's own use of get_temporary_buffer (std::stable_sort) as
    # deprecated; that is the library's business, not an error of ours.
    target_compile_options(${target} PRIVATE -Wshadow-uncaptured-local -Wno-error=deprecated-declarations)
  endif()
  if(ZELVI_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# zelvi_warnings for a QML module: the C++ that qmlcachegen writes from the QML files shadows its
# own parameters, so it is compiled without the shadowing warnings. Deferred to the end of the
# directory so that QML files added to the module later are covered too.
function(zelvi_qml_module_warnings target)
  zelvi_warnings(${target})
  # A deferred call reads its arguments when it runs, so the target's name goes in as a literal.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _zelvi_quiet_qmlcache [[${target}]])")
endfunction()

function(_zelvi_quiet_qmlcache target)
  get_target_property(_sources ${target} SOURCES)
  foreach(_source IN LISTS _sources)
    if(_source MATCHES "/\\.rcc/qmlcache/")
      set_property(SOURCE ${_source} APPEND PROPERTY COMPILE_OPTIONS -Wno-shadow=local)
    endif()
  endforeach()
endfunction()
