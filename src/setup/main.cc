// Entry point: parses the command line and runs one mode.
#include <iostream>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::cerr << "gloamreach-setup: not built yet\n";
  return 1;
}
