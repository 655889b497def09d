# Warnings for our own targets (not for third-party code such as googletest).
function(brindle_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # gcc leaves formats passed on as a va_list alone; clang would flag every vsnprintf wrapper.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow-uncaptured-local -Wformat=2 -Wno-format-nonliteral)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local -Wformat=2)
  endif()
  if(BRINDLE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
