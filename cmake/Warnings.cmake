# The float discipline, held by the compiler: no value narrowed, no float
# quietly computed in double, no name hiding another, no C cast hiding what
# it converts. A target opts in with velmora_strict_warnings(<target>...).
#
# GCC only, the project's compiler: clang's warnings of the same names reach
# further (sign conversions, every float assigned to a double), which the
# discipline does not ask for.
set(VELMORA_STRICT_WARNINGS
    -Wshadow -Wconversion -Wdouble-promotion -Wold-style-cast
    -Werror=shadow -Werror=conversion -Werror=double-promotion -Werror=old-style-cast)

function(velmora_strict_warnings)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VELMORA_STRICT_WARNINGS}>)
  endforeach()
endfunction()
