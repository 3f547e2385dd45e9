# Installs the build into PREFIX, after removing what an earlier install left there, so that
# the folder holds exactly what `cmake --install` gives today.
#   cmake -DBINARY_DIR=<build folder> -DPREFIX=<folder> -DCONFIG=<configuration> -P stage.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${PREFIX}
                        --config ${CONFIG}
                RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(failed)
  message(FATAL_ERROR "Installing into ${PREFIX} failed:\n${output}")
endif()
