# ZORV_SANITIZE holds a comma-separated sanitizer list for -fsanitize=.
function(zorv_target_sanitize target)
  if(ZORV_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${ZORV_SANITIZE} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${ZORV_SANITIZE})
  endif()
endfunction()
