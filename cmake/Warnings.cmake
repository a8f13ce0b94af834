# Compile options shared by every target of ours, applied per target.
function(zorv_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast)
  if(ZORV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  zorv_target_sanitize(${target})
endfunction()
