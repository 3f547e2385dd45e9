// Python 3 and the fixture scripts beside this file, for tests that need an independent
// reader or a real server.
#pragma once

#include <filesystem>
#include <string>

namespace gr::test {

// python3 on the executable search path; throws when there is none.
std::filesystem::path python3();

// The script `name` in tests/support.
std::filesystem::path support_script(const std::string& name);

}  // namespace gr::test
