# Writes OUTPUT with PROJECT_REVISION: `git describe` of SOURCE_DIR, or "" when SOURCE_DIR is
# not the top of a git checkout (a release tree unpacked inside some other repository). The
# file is rewritten only when the revision changes, so an unchanged tree rebuilds nothing.
set(revision "")
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse --show-toplevel
  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE failed ERROR_QUIET)
if(NOT failed)
  file(REAL_PATH "${SOURCE_DIR}" source)
  file(REAL_PATH "${top}" top)
  if(top STREQUAL source)
    execute_process(
      COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --tags
      OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      set(revision "")
    endif()
  endif()
endif()
set(text "// Generated at build time.\n#define PROJECT_REVISION \"${revision}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
