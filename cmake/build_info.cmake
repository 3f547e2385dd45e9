# Writes OUTPUT, the source of the version constants, with the commit that the sources are
# checked out at, and RC_OUTPUT (if given), the same for the Windows version resource. Run at
# every build; a file is rewritten only when its text changes, so an unchanged commit rebuilds
# nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... [-DRC_OUTPUT=...] -DVERSION=... -P build_info.cmake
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

function(write_if_changed file text)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
endfunction()
write_if_changed(${OUTPUT} "${text}")

if(RC_OUTPUT)
  # The version resource's numbers have four parts: "1.2.3" is 1,2,3,0.
  string(REPLACE "." ";" numbers "${VERSION}")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN numbers "," numbers)
  write_if_changed(${RC_OUTPUT} "// Generated at build time by cmake/build_info.cmake.
#define GR_VERSION_NUMBERS ${numbers}
#define GR_VERSION_TEXT \"${VERSION}\"
#define GR_COMMIT_TEXT \"${commit}\"
#define GR_PRODUCT_VERSION_TEXT \"${VERSION} (commit ${commit})\"
")
endif()