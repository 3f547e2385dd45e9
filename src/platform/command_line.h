// Command lines for Windows programs. Portable, so that the quoting rule is tested everywhere.
#pragma once

#include <string>
#include <vector>

namespace gr::platform {

// Joins an argument list into one Windows command line by the rules that the Microsoft C
// runtime undoes when it splits the line into arguments again. UTF-8 in and out.
std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace gr::platform
