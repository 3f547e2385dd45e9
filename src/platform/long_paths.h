// The machine-wide Windows setting that lets programs use paths beyond the legacy limit.
#pragma once

#include <cstdint>

namespace gr::platform {

// True when LongPathsEnabled under HKEY_LOCAL_MACHINE reads as the number 1. A missing key
// or value, another number, another data type or a refused read all mean false. Always true
// on systems other than Windows, whose paths have no such limit.
bool long_paths_setting();

// Runs the system folder's reg.exe elevated ("runas") to set LongPathsEnabled to 1 and returns
// its exit code. Blocks until reg.exe has ended. Throws ValidationError when the user declines
// the approval prompt, PlatformError for other system failures. Windows only: elsewhere it
// starts nothing and returns 0.
std::uint32_t elevated_registry_update();

// The argument string given to reg.exe.
inline constexpr const wchar_t* LONG_PATHS_REG_ARGUMENTS =
    L"add \"HKLM\\SYSTEM\\CurrentControlSet\\Control\\FileSystem\" /v LongPathsEnabled "
    L"/t REG_DWORD /d 1 /f /reg:64";

}  // namespace gr::platform
