# Libraries for a cross build that are taken from the build machine as sources or headers.
#
# The build machine's /usr/include must not reach the cross compiler (its C library headers
# would shadow the target's), so the nlohmann/json headers are copied into the build folder and
# only that copy is put on the include path.

set(GR_NLOHMANN_JSON_DIR /usr/include CACHE PATH "Folder that holds nlohmann/json.hpp")
set(GR_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")

if(NOT EXISTS ${GR_NLOHMANN_JSON_DIR}/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found in ${GR_NLOHMANN_JSON_DIR} (nlohmann-json3-dev)")
endif()
set(GR_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(COPY ${GR_NLOHMANN_JSON_DIR}/nlohmann DESTINATION ${GR_CROSS_INCLUDE})
add_library(gr_nlohmann_json INTERFACE)
target_include_directories(gr_nlohmann_json SYSTEM INTERFACE ${GR_CROSS_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS gr_nlohmann_json)

# GoogleTest built with the same compiler as the tests; provides GTest::gtest and friends.
macro(gr_googletest_from_source)
  if(NOT EXISTS ${GR_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${GR_GOOGLETEST_SOURCE_DIR} (googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # SYSTEM: its headers are third-party code, outside our warnings.
  add_subdirectory(${GR_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endmacro()
