// Entry point: the setup program, and in an installation its launcher.
#include "platform/program.h"
#include "setup/modes.h"

int main(int argc, char** argv) {
  gr::platform::check_standard_streams();
  return gr::setup::run(gr::platform::arguments(argc, argv));
}
