# Warnings for our own targets (not for third-party code such as googletest).
function(brindle_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local -Wformat=2)
  if(BRINDLE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
