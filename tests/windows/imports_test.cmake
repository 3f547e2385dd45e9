cmake_minimum_required(VERSION 3.25)
# The shipped Windows program needs nothing but Windows itself: every DLL that it imports is
# one that Windows carries.
#   cmake -DOBJDUMP=... -DPROGRAM=... -P imports_test.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
set(SYSTEM advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll gdi32.dll kernel32.dll
    msvcrt.dll ole32.dll oleaut32.dll secur32.dll shell32.dll shlwapi.dll user32.dll
    uxtheme.dll ws2_32.dll dwmapi.dll version.dll winmm.dll)
foreach(entry IN LISTS names)
  string(REGEX REPLACE "DLL Name: " "" name "${entry}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST SYSTEM AND NOT lower MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${PROGRAM} imports ${name}, which Windows does not carry")
  endif()
  message(STATUS "imports ${name}")
endforeach()
if(NOT names)
  message(FATAL_ERROR "no imports found in ${PROGRAM}")
endif()
