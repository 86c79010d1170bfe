# Writes OUTPUT, a source file with the build's commit id (eight hexadecimal
# digits), run at every build by the target pelu_commit_id. The file is rewritten
# only when the id changed, so a build after a new commit recompiles one file and
# an unchanged tree recompiles nothing.
#
# Without git or outside a repository (a source archive) the id is FALLBACK when
# that is eight hexadecimal digits (-DPELU_COMMIT_ID=... at configure time), else
# "00000000".
#
# cmake -DSOURCE_DIR=... -DOUTPUT=... [-DFALLBACK=...] -P commit_id.cmake
set(id "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE id OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    set(id "")
  endif()
endif()
# Eight hexadecimal digits (CMake's expressions have no counted repetition).
set(hex8 "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
if(NOT id MATCHES "${hex8}")
  if(FALLBACK MATCHES "${hex8}")
    set(id "${FALLBACK}")
  else()
    set(id "00000000")
  endif()
endif()
set(text "// Generated at build time from the source tree's commit.\n#include \"pelu/shell/app/version.h\"\n\nnamespace pelu::shell {\n\nconst char* build_commit_id() { return \"${id}\"; }\n\n}  // namespace pelu::shell\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
