# The Windows programs are single files: the setup is copied alone into every installation as
# its launcher, so it may import only DLLs that every Windows 10 and 11 installation carries in
# System32. A MinGW runtime DLL (libstdc++, libgcc, libwinpthread) or any other library would
# be missing beside the launcher copy, and the game would not start.
#   cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DPROGRAMS=<a.exe;b.exe> -P imports_test.cmake
cmake_minimum_required(VERSION 3.25)

# Part of every edition of Windows 10 and 11 (Home, Pro, Enterprise, LTSC, N):
#   the core:            kernel32, user32, gdi32, advapi32, ntdll
#   the shell and COM:   shell32, ole32, oleaut32, shlwapi, comctl32, comdlg32, userenv
#   the look:            uxtheme, dwmapi (desktop composition is always on since Windows 8)
#   security and hashes: bcrypt, crypt32, secur32
#   network:             ws2_32, winhttp
#   files:               version
#   the C runtime:       msvcrt (the system's own, which MinGW links by default) and the
#                        Universal C Runtime, part of Windows since Windows 10 (ucrtbase and the
#                        api-ms-win-crt-* API sets that forward to it)
# Not here on purpose: the Visual C++ runtime (vcruntime140, msvcp140), which Windows does not
# ship, and the media DLLs that N editions lack.
set(allowed kernel32 user32 gdi32 advapi32 ntdll shell32 ole32 oleaut32 shlwapi comctl32
            comdlg32 userenv uxtheme dwmapi bcrypt crypt32 secur32 ws2_32 winhttp version
            msvcrt ucrtbase)

if(NOT OBJDUMP OR NOT PROGRAMS)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DPROGRAMS=... -P imports_test.cmake")
endif()
set(failures "")
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${OBJDUMP} -p ${program} RESULT_VARIABLE failed OUTPUT_VARIABLE dump
                  ERROR_VARIABLE errors)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${program} failed: ${errors}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
  if(NOT lines)
    # A program that imports nothing cannot run: the dump was not understood.
    message(FATAL_ERROR "no imported DLL found in the dump of ${program}")
  endif()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: ([^ \r]+).*$" "\\1" dll "${line}")
    string(TOLOWER "${dll}" name)
    string(REGEX REPLACE "\\.dll$" "" name "${name}")
    if(NOT name IN_LIST allowed AND NOT name MATCHES "^api-ms-win-crt-[a-z0-9-]+$")
      string(APPEND failures "\n  ${program} imports ${dll}")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "DLLs that a Windows machine may not have:${failures}")
endif()
