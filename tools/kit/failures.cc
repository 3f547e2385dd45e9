#include <iostream>

#include "base/failures.h"
#include "commands.h"

namespace gr::kit_tool {

int report_failures(int (*work)(const std::vector<std::string>&),
                    const std::vector<std::string>& operands) {
  try {
    return work(operands);
  } catch (const std::exception& e) {
    // The message exactly as the setup would show it, so kit makers meet the same texts.
    std::cerr << e.what() << "\n";
    return FAILED;
  }
}

}  // namespace gr::kit_tool
