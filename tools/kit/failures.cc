#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "base/failures.h"
#include "base/text.h"
#include "commands.h"
#include "core/package_paths.h"
#include "core/tree.h"
#include "core/verify.h"

namespace gr::kit_tool {

namespace {

constexpr const char* LINKED = "Linked folders are not supported: ";

// The package path of `level` when it lies inside the kit folder `kit` (as given or resolved).
std::optional<std::string> inside_kit(const std::string& level, const fs::path& kit) {
  const fs::path absolute = absolute_path(kit);
  fs::path resolved = absolute;
  try {
    resolved = resolved_path(kit);
  } catch (const PlatformError&) {
    // Matched as given only.
  }
  for (const fs::path& folder : {absolute, resolved}) {
    const std::string prefix = utf8_text(folder / "");
    if (level.size() > prefix.size() && level.compare(0, prefix.size(), prefix) == 0) {
      std::string relative = level.substr(prefix.size());
      for (char& c : relative)
        if (c == '\\') c = '/';
      return relative;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string kit_maker_text(std::string message, const fs::path& kit) {
  // A kit maker repairs a changed or missing kit file by listing the files again.
  for (std::size_t at = message.find(REPAIR_HINT); at != std::string::npos;
       at = message.find(REPAIR_HINT, at)) {
    const std::string hint = "Run \"gloamreach-kit manifest\" on the kit after changing its files.";
    message.replace(at, std::string(REPAIR_HINT).size(), hint);
    at += hint.size();
  }
  // `safe` names the level of a path that is a link; inside a kit that is a link of the kit,
  // a file as often as a folder.
  if (message.starts_with(LINKED)) {
    const std::size_t end = message.find('\n');
    const std::string level =
        message.substr(std::string(LINKED).size(), end - std::string(LINKED).size());
    if (const std::optional<std::string> path = inside_kit(level, kit))
      message = "A build kit cannot hold links: " + *path +
                "\nReplace the link with a copy of the file or folder it points to." +
                (end == std::string::npos ? "" : message.substr(end));
  }
  return message;
}

int report_failures(int (*work)(const std::vector<std::string>&),
                    const std::vector<std::string>& operands) {
  try {
    return work(operands);
  } catch (const std::exception&) {
    // The setup's own message, with the hints a player would get turned into a kit maker's.
    std::cerr << kit_maker_text(message_of(std::current_exception()), utf8_path(operands[0]))
              << "\n";
    return FAILED;
  }
}

}  // namespace gr::kit_tool
