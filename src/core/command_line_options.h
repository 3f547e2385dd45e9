// The parsed command line as one record, shared by the run modes and the setup window.
#pragma once

#include <filesystem>
#include <optional>

namespace gr {

// One field per option. A path is absent when its option is missing; it is taken as given
// (not tested, not made absolute), and an empty value stands for the current folder.
struct CommandLineOptions {
  std::optional<std::filesystem::path> kit;
  std::optional<std::filesystem::path> kit_cache;
  bool extract_only = false;
  bool skip_long_path_prompt = false;
  std::optional<std::filesystem::path> disc;
  std::optional<std::filesystem::path> dsr;
  std::optional<std::filesystem::path> destination;
  std::optional<std::filesystem::path> cache;
  std::optional<std::filesystem::path> play;
  bool unattended = false;
  bool prepare_dependencies = false;
  std::optional<std::filesystem::path> status_log;
  bool operator==(const CommandLineOptions&) const = default;
};

}  // namespace gr
