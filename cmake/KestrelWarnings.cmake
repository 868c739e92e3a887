# Warnings are errors on our own code; third-party headers come in as SYSTEM includes.
function(kestrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
