// gloamreach-kit: the kit maker's tool. One entry per command; main() dispatches on the
// table, so a new command is one more row and one more function.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace gr::kit_tool {

// Exit codes: 0 done, 1 the work failed (the setup's own message is printed), 2 usage error.
inline constexpr int DONE = 0;
inline constexpr int FAILED = 1;
inline constexpr int USAGE = 2;

struct Command {
  const char* name;
  const char* operands;  // as shown in the usage line, e.g. "KIT OUT"
  std::size_t operand_count;
  const char* help;  // what the command does, a few lines
  int (*run)(const std::vector<std::string>& operands);
};

// Validates KIT as the setup does, then everything the installation reads from it before its
// first step runs; every problem is named with its step or member.
int check(const std::vector<std::string>& operands);

// What `check` does; returns the kit folder resolved, or throws ValidationError listing the
// problems.
std::filesystem::path check_installable(const std::filesystem::path& folder);

// The archive's entry names for a kit with this manifest: kit.json and the listed files, in
// inventory order.
std::vector<std::string> archive_names(const Json& manifest);

// Rewrites the `files` list of KIT/kit.json from the folder, then validates the kit.
int manifest(const std::vector<std::string>& operands);

// Validates KIT, then writes OUT/bundled-kit.zip and OUT/bundled-kit.json.
int bundle(const std::vector<std::string>& operands);

// Fills each step's phase and label from its recipe id, then does what `manifest` does.
int label(const std::vector<std::string>& operands);

// The setup's failure `message` for a kit maker working on the kit folder `kit`: the player's
// hints become the kit maker's.
std::string kit_maker_text(std::string message, const std::filesystem::path& kit);

// Runs `work`; a failure prints its message (as kit_maker_text gives it) on the error stream
// and gives FAILED.
int report_failures(int (*work)(const std::vector<std::string>&),
                    const std::vector<std::string>& operands);

}  // namespace gr::kit_tool
