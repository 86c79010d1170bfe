# Runs the packer on every folder of bad capability files; each must stop it.
#   cmake -DPACKER=… -DPAGES=… -DCASES=… -DOUT=… -P check_bad_capabilities.cmake
file(GLOB cases LIST_DIRECTORIES true ${CASES}/*)
foreach(case ${cases})
  execute_process(COMMAND ${PACKER} ${PAGES} ${case} ${OUT} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the packer accepted ${case}")
  endif()
  message(STATUS "refused ${case}: ${err}")
endforeach()
