// Entry point: the setup program, and in an installation its launcher.
#include "platform/interrupts.h"
#include "platform/program.h"
#include "setup/modes.h"

int main(int argc, char** argv) {
  gr::platform::check_standard_streams();
  // A closed standard output (a pipe into `head`) ends the echo, never the run.
  gr::platform::survive_closed_pipes();
  return gr::setup::run(gr::platform::arguments(argc, argv));
}
