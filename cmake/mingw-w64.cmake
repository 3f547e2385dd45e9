# Cross build for 64-bit Windows with mingw-w64 (posix thread model, for std::thread and
# std::mutex), fully static so the programs need no MinGW runtime DLLs. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${GR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${GR_MINGW_PREFIX}-windres)

# The libraries that scripts/lib/windows.sh cross-builds are searched before the toolchain's own.
set(GR_WINDOWS_DEPS_PREFIX "" CACHE PATH "Prefix of the cross-built libraries (zlib, libzip, libcurl)")
set(CMAKE_FIND_ROOT_PATH ${GR_WINDOWS_DEPS_PREFIX} /usr/${GR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine runs the test programs, both for CTest and for test discovery. The 64-bit loader is
# taken directly: Debian's "wine" wrapper first looks for a 32-bit Wine and warns without it.
find_program(GR_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
if(NOT GR_WINE)
  find_program(GR_WINE NAMES wine64 wine)
endif()
if(GR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GR_WINE})
endif()
