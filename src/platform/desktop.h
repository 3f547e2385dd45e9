// What a desktop program does beside its own work: start another program without waiting for
// it, and hand a file or an address to the user's default application.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gr::platform {

// True on Windows, whose desktop differs in texts, defaults and the long-path setting.
bool is_windows();

// Starts `command` (the program first; a bare name is looked up on the search path) as an
// independent process: it outlives the setup, shares no console, and is never waited for.
// Returns false when it could not be started.
bool start_detached(const std::vector<std::string>& command);

// Opens a file or an address with the user's default application: the shell's "open" action
// on Windows, xdg-open elsewhere (not waited for). Returns false when nothing could be started.
bool open_with_desktop(const std::string& target);

}  // namespace gr::platform
