# One warning set for every target of the tree.
function(tavo_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TAVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
