# The program's data files come with the program: building gloamreach-setup alone lays them
# beside it again, as an installed copy has them.
#   cmake -DBINARY_DIR=<build folder> -P data_files_test.cmake
set(icon ${BINARY_DIR}/assets/setup-icon.png)
set(support ${BINARY_DIR}/support/diagnose_armour.py)
file(REMOVE ${icon} ${support})
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target gloamreach-setup
                RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building gloamreach-setup failed: ${built}")
endif()
foreach(data_file IN ITEMS ${icon} ${support})
  if(NOT EXISTS ${data_file})
    message(FATAL_ERROR "building gloamreach-setup did not lay out ${data_file}")
  endif()
endforeach()
