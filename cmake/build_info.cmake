# Writes OUTPUT, the source of the version constants, with the commit that the sources are
# checked out at. Run at every build; the file is rewritten only when its text changes, so an
# unchanged commit rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P build_info.cmake
find_package(Git QUIET)
set(commit "unknown (built outside a git checkout)")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE failed OUTPUT_VARIABLE head
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    set(commit "${head}")
    # Tracked files changed since that commit: the program is not exactly that commit.
    execute_process(COMMAND ${GIT_EXECUTABLE} diff --quiet HEAD --
      WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE changed ERROR_QUIET)
    if(changed)
      string(APPEND commit " with uncommitted changes")
    endif()
  endif()
endif()
set(text "// Generated at build time by cmake/build_info.cmake.
#include \"core/build_info.h\"

namespace gr {
const char* const PROJECT_VERSION = \"${VERSION}\";
const char* const BUILD_COMMIT = \"${commit}\";
}  // namespace gr
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
