// An installation with one published release whose engine is a small shell script that records
// the arguments, working folder and environment it was given, writes one line to each of its
// output streams and exits with the code in FAKE_ENGINE_EXIT. With FAKE_ENGINE_READ set it also
// records the first line of its standard input.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace gr::test {

class PlayFixture {
 public:
  // Builds the installation inside `base` (an existing folder).
  explicit PlayFixture(const std::filesystem::path& base);

  std::filesystem::path base;
  std::filesystem::path root;        // the installation folder
  std::filesystem::path release;     // its current release
  std::filesystem::path disc;        // the disc image that current.json names
  std::filesystem::path engine;      // release/engine/zodazurur.exe
  std::filesystem::path record;      // prefix of the files the engine writes
  std::filesystem::path local_data;  // LOCALAPPDATA of environment()

  // A small environment for the launch: PATH, the engine's own controls and LOCALAPPDATA.
  std::map<std::string, std::string> environment() const;

  // Writes machine-graphics.json in local_data.
  void write_graphics_preference(const std::string& json) const;

  // What the engine recorded at its last run. The first argument is the path the engine was
  // started from (a script sees that, not argv[0]; the launcher passes the same text as both).
  std::vector<std::string> recorded_arguments() const;
  std::map<std::string, std::string> recorded_environment() const;
  std::string recorded_folder() const;

  // The log folders below root/logs.
  std::vector<std::filesystem::path> log_folders() const;
};

// Files the engine creates when FAKE_ENGINE_HOLD names a prefix: "<prefix>.started" once it
// runs; it then waits until "<prefix>.release" exists.
void wait_for_engine_file(const std::filesystem::path& file);

}  // namespace gr::test
