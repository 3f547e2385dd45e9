// The kit of the Windows tests, whose tools are the small Windows programs built beside the
// test programs: steps 1 and 2 write their files, step 3 holds while the file `hold` exists
// (writing its process id to `hold`.pid), and the last step assembles the payload with the
// engine stand-in as the game.
#pragma once

#include <filesystem>
#include <string>

#include "support/install_fixture.h"

namespace gr::test {

// A program built beside the running test program.
std::filesystem::path beside(const std::string& name);

// Writes the kit into `f.kit`, with the fixture's game files as its sources.
void write_step_kit(InstallFixture& f, const std::filesystem::path& hold);

}  // namespace gr::test
