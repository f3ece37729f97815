# Warnings for the project's own targets (not for third-party code built beside them).
function(quorvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
endfunction()
