// Windows only: the unit test binary re-runs itself as a helper process. The variable
// GR_WINDOWS_HELPER names what the helper does; it runs before any test starts.
//
//   exit       writes "to output" on standard output and "to errors" on standard error, then
//              exits with the code in GR_HELPER_CODE
//   show       writes its working folder and the value of GR_HELPER_VALUE, one per line
//   tree       starts a "sleep" helper, writes "<own pid> <its pid>" into the file
//              GR_HELPER_PIDS, then sleeps, or exits 0 when GR_HELPER_THEN is "exit"
//   sleep      sleeps for two minutes
//   lock       takes the Lock GR_HELPER_LOCK, writes "held" and sleeps, or writes the message
//              of its failure and exits 1
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"

namespace gr::test {

// This test program.
std::filesystem::path test_binary();

// The setup's environment with the helper mode and the given extra variables set.
Environment helper_environment(const std::string& mode,
                               const std::vector<std::pair<std::string, std::string>>& extra = {});

// True once the process `pid` no longer runs, waiting up to `timeout_ms` for it to end.
bool process_ended(DWORD pid, DWORD timeout_ms);

// Waits until `file` exists (helpers write it under another name and rename it); false after
// a generous bound.
bool wait_for_file(const std::filesystem::path& file);

}  // namespace gr::test

#endif
