# Project-wide warning flags; CI turns them into errors.
function(pelu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)
  if(PELU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
